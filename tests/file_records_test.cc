// File and Touch records: members land on disk with their dates, in chunks,
// honouring the modes; files that could not be written are reported.
#include <gtest/gtest.h>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using Strings = std::vector<std::string>;

// The member's writes: one a chunk.
Strings write_calls(const test::MemoryFileSystem& files) {
  // Filters the in-memory file system's call log by its leading word, so only write calls come
  // back, in the order they were made.
  return files.calls_starting("write");
}

// The log entry for a write asked for `count` bytes that accepted all of them, e.g. write_of(1) is
// "write 1 -> 1"; a short write would show a smaller number after the arrow.
std::string write_of(size_t count) {
  return "write " + std::to_string(count) + " -> " + std::to_string(count);
}

// The cases sit on the chunk boundary: 0 bytes gives no write at all, 12573 and 12574 each fit one
// write, and 12575 splits into a full chunk plus a 1-byte write.
TEST(FileRecordTest, CopiesInChunksOfExactly12574Bytes) {
  // Past the read-ahead window too, where whole chunks are read on their own.
  const size_t beyond_window = 6 * kChunkSize + 1;
  // Each case pairs a member size with the exact write log it must leave, in order.
  struct Case {
    size_t size;
    Strings writes;
  } cases[] = {
      {0, {}},
      {1, {write_of(1)}},
      {12573, {write_of(12573)}},
      {12574, {write_of(12574)}},
      {12575, {write_of(12574), write_of(1)}},
      {2 * 12574 + 1, {write_of(12574), write_of(12574), write_of(1)}},
      {beyond_window,
       {write_of(12574), write_of(12574), write_of(12574), write_of(12574),
        write_of(12574), write_of(12574), write_of(1)}},
  };
  for (const Case& c : cases) {
    // A new run and image per case, so one case's call log and files cannot leak into the next.
    InstallerRun run;
    InstallerImage image;
    image.writer().file("DATA.BIN", 0x21, 0, test::pattern(c.size));
    EXPECT_EQ(0, run.run(image)) << c.size;
    EXPECT_EQ(c.writes, write_calls(run.files)) << c.size;
    // The same size regenerates the same pattern, so the bytes on disk are checked against what
    // was packed.
    EXPECT_EQ(test::pattern(c.size), test::bytes_of(run.files.read("DATA.BIN")))
        << c.size;
  }
}

// What stands at TARGET.TXT before the run; an empty file is told apart because a fresh
// KeepExisting install still writes over it.
enum class Existing { None, Empty, WithContents };

// Per the table, a fresh KeepExisting run writes only over a missing or empty target, an update
// never writes under KeepExisting, not even a missing file, and Overwrite writes over contents.
TEST(FileRecordTest, KeepAndOverwriteWithAndWithoutAnInstallation) {
  struct Case {
    const char* what;
    // The mere presence of CONFIG.DAT, even empty, is what makes the run an update.
    bool update;  // CONFIG.DAT is there
    RecordKind mode;
    Existing existing;
    bool written;       // the member's data lands
    // The destination is opened at all; a file kept for its contents is
    // only looked at, so nothing standing there can hold the installer.
    bool opened;
    // Checked only when the file exists; the kept file stays read-only on an update but not on a
    // fresh run.
    bool read_only;     // afterwards
  } cases[] = {
      {"fresh, keep, missing", false, RecordKind::KeepExisting, Existing::None,
       true, true, false},
      {"fresh, keep, empty", false, RecordKind::KeepExisting, Existing::Empty,
       true, true, false},
      {"fresh, keep, contents", false, RecordKind::KeepExisting,
       Existing::WithContents, false, false, false},
      {"update, keep, missing", true, RecordKind::KeepExisting, Existing::None,
       false, false, false},
      {"update, keep, contents", true, RecordKind::KeepExisting,
       Existing::WithContents, false, false, true},
      {"update, overwrite, contents", true, RecordKind::Overwrite,
       Existing::WithContents, true, true, false},
  };
  const std::string old_text = "old contents";
  uint16_t date, time;
  // Packs the calendar stamp into the two 16-bit fields a File record carries.
  pack_stamp({2020, 6, 1, 8, 0, 0}, &date, &time);
  for (const Case& c : cases) {
    InstallerRun run;
    if (c.update) run.files.write("CONFIG.DAT", "");
    if (c.existing != Existing::None) {
      run.files.write("TARGET.TXT",
                      c.existing == Existing::Empty ? "" : old_text);
      // Every pre-existing target is read-only, so the written cases also show that the read-only
      // bit does not stop a rewrite.
      run.files.make_read_only("TARGET.TXT");
    }
    InstallerImage image;
    image.writer().mode(c.mode);
    image.writer().file("TARGET.TXT", date, time, test::bytes_of("new"));
    EXPECT_EQ(0, run.run(image)) << c.what;

    // Opening is judged by any logged call that begins "open TARGET.TXT", so even a failed open
    // would count.
    EXPECT_EQ(c.opened, !run.files.calls_starting("open TARGET.TXT").empty())
        << c.what;
    if (c.written) {
      EXPECT_EQ("new", run.files.read("TARGET.TXT")) << c.what;
      EXPECT_EQ(date, run.files.node("TARGET.TXT").date) << c.what;
    } else if (c.existing == Existing::None) {
      EXPECT_FALSE(run.files.exists("TARGET.TXT")) << c.what;
    } else {
      EXPECT_EQ(old_text, run.files.read("TARGET.TXT")) << c.what;
      // The record's date must not reach a file it left alone.
      EXPECT_EQ(0, run.files.node("TARGET.TXT").date) << c.what;
    }
    if (run.files.exists("TARGET.TXT")) {
      EXPECT_EQ(c.read_only, run.files.node("TARGET.TXT").read_only)
          << c.what;
    }
  }
}

// A read-only file is replaced and loses its read-only bit, rather than failing its record.
TEST(FileRecordTest, ReadOnlyDestinationIsRewrittenAndStaysWritable) {
  InstallerRun run;
  run.files.write("RO.TXT", "old");
  run.files.make_read_only("RO.TXT");
  InstallerImage image;
  image.writer().file("RO.TXT", 0x21, 0, test::bytes_of("fresh"));
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ("fresh", run.files.read("RO.TXT"));
  EXPECT_FALSE(run.files.node("RO.TXT").read_only);
}

// Touch keeps an existing file's contents, clears its read-only bit and sets both date and time; a
// missing file is created empty with the stamp.
TEST(TouchRecordTest, StampsExistingReadOnlyFilesAndCreatesMissingOnes) {
  InstallerRun run;
  run.files.write("OLD.TXT", "keep me");
  run.files.make_read_only("OLD.TXT");
  uint16_t date, time;
  pack_stamp({2001, 9, 8, 7, 6, 5}, &date, &time);
  InstallerImage image;
  image.writer().touch("OLD.TXT", date, time);
  image.writer().touch("NEW.TXT", date, time);
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ("keep me", run.files.read("OLD.TXT"));
  EXPECT_FALSE(run.files.node("OLD.TXT").read_only);
  EXPECT_EQ(date, run.files.node("OLD.TXT").date);
  EXPECT_EQ(time, run.files.node("OLD.TXT").time);
  EXPECT_EQ("", run.files.read("NEW.TXT"));
  EXPECT_EQ(date, run.files.node("NEW.TXT").date);
}

// One member is stamped and one carries date 0, so both the applied and the skipped stamp are
// checked in one run.
TEST(FileRecordTest, ImpossibleStampsLeaveTheFileUnstamped) {
  uint16_t date, time;
  pack_stamp({1995, 12, 24, 18, 45, 30}, &date, &time);
  InstallerRun run;
  InstallerImage image;
  image.writer().file("DATED.TXT", date, time, test::bytes_of("x"));
  // Date 0 is no date at all: the file keeps the time it was written.
  image.writer().file("ZERO.TXT", 0, 0, test::bytes_of("y"));
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ(date, run.files.node("DATED.TXT").date);
  EXPECT_EQ(time, run.files.node("DATED.TXT").time);
  EXPECT_EQ(0, run.files.node("ZERO.TXT").date);
}

// The 30000 bytes of LOST.DAT, more than two chunks, must still be stepped over so the next
// Directory and FOUND.DAT are read from the right place.
TEST(FileRecordTest, MissingDirectoryFailsThatMemberAndTheWalkStaysInStep) {
  InstallerRun run;
  InstallerImage image;
  image.writer().directory("NO\\SUB");  // its parent is missing
  image.writer().file("LOST.DAT", 0, 0, test::pattern(30000));
  image.writer().directory(".");
  image.writer().file("FOUND.DAT", 0, 0, test::pattern(100, 2));
  EXPECT_EQ(kExitFilesFailed, run.run(image));
  EXPECT_EQ(test::pattern(100, 2),
            test::bytes_of(run.files.read("FOUND.DAT")));
  EXPECT_TRUE(run.installer_kept());
  // Row 12 carries the count and row 13 the failed name, indented two spaces.
  EXPECT_EQ(0u, run.console.row(12).find(
                    "Installation incomplete: 1 file could not be written."));
  EXPECT_EQ(0u, run.console.row(13).find("  LOST.DAT"));
}

TEST(FileRecordTest, ShortOrFailedWriteCountsAsAFailedFile) {
  // -1 stands for a write that fails outright and 10 for a short write of 10 of the 5000 bytes;
  // each must fail the file.
  for (long limit : {-1L, 10L}) {
    InstallerRun run;
    // The hook replaces the result of every write with `limit`, whatever was asked.
    run.files.fault_write = [limit](int, size_t) { return limit; };
    InstallerImage image;
    image.writer().file("PART.DAT", 0, 0, test::pattern(5000));
    EXPECT_EQ(kExitFilesFailed, run.run(image)) << limit;
    EXPECT_TRUE(run.installer_kept()) << limit;
    // Index 1 because "nstallation" starts one past the capital of "Installation".
    EXPECT_EQ(1u, run.console.row(12).find("nstallation incomplete"));
  }
}

// A mode is what makes a program run, or keeps a file private: one that
// cannot be applied leaves something else than the package holds, and
// fails its record by name.
TEST(FileRecordTest, AModeThatCannotBeAppliedFailsItsRecord) {
  struct Case {
    const char* what;
    const char* name;
    // Appends the records under test; AFTER.TXT is added after them to show the walk goes on.
    void (*add)(PayloadWriter& w);
    // Else the file system refuses the mode of `name` through its hook.
    bool another_users_directory;
  } cases[] = {
      {"a file written in place", "TOOL",
       [](PayloadWriter& w) {
         w.permissions(0755);
         w.file("TOOL", 0x21, 0, test::bytes_of("run me"));
       },
       false},
      {"a file written whole", "TOOL",
       [](PayloadWriter& w) {
         w.mode(RecordKind::KeepExisting);
         w.permissions(0755);
         w.file("TOOL", 0x21, 0, test::bytes_of("run me"));
       },
       false},
      {"a directory", "SUB",
       [](PayloadWriter& w) {
         w.permissions(0700);
         w.directory("SUB");
       },
       false},
      {"another user's directory", "SUB",
       [](PayloadWriter& w) {
         w.permissions(0700);
         w.directory("SUB");
       },
       true},
  };
  for (const Case& c : cases) {
    InstallerRun run;
    if (c.another_users_directory) {
      // Here the refusal comes from ownership rather than the hook: the directory exists and
      // belongs to someone else.
      run.files.make_directory(c.name);
      run.files.give_to_another_user(c.name);
    } else {
      std::string refused = c.name;
      // Refuses the mode of exactly the one path under test and lets every other path through.
      run.files.fault_permissions = [refused](const std::string& path) {
        return path == refused;
      };
    }
    InstallerImage image;
    c.add(image.writer());
    image.writer().directory(".");
    image.writer().file("AFTER.TXT", 0x21, 0, test::bytes_of("after"));
    EXPECT_EQ(kExitFilesFailed, run.run(image)) << c.what;
    EXPECT_TRUE(run.installer_kept()) << c.what;
    EXPECT_EQ(0u, run.console.row(12).find(
                      "Installation incomplete: 1 file could not be written."))
        << c.what;
    // The name must be followed by a space, so the line carries more after the name than the name
    // alone.
    EXPECT_EQ(0u, run.console.row(13).find("  " + std::string(c.name) + " "))
        << c.what;
    EXPECT_EQ("after", run.files.read("AFTER.TXT")) << c.what;
  }
}

}  // namespace
}  // namespace velk
