// File and Touch records: members land on disk with their dates, in chunks,
// honouring the modes; files that could not be written are reported.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using Strings = std::vector<std::string>;

bool is_read_only(const std::filesystem::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

void make_read_only(const std::filesystem::path& path) {
  chmod(path.c_str(), 0444);
}

// The archive reads and member writes after the record itself was read.
Strings chunk_calls(const test::RecordingFileSystem& files) {
  Strings calls;
  for (const std::string& call : files.calls)
    if ((call.rfind("archive read", 0) == 0 && call != "archive read 26 -> 26" &&
         call != "archive read 26 -> 4" && call != "archive read 4 -> 4") ||
        call.rfind("write", 0) == 0)
      calls.push_back(call);
  return calls;
}

TEST(FileRecordTest, CopiesInChunksOfExactly12574Bytes) {
  struct Case {
    size_t size;
    Strings calls;
  } cases[] = {
      {0, {"archive read 0 -> 0"}},
      {1, {"archive read 1 -> 1", "write 1 -> 1"}},
      {12573, {"archive read 12573 -> 12573", "write 12573 -> 12573"}},
      {12574,
       {"archive read 12574 -> 12574", "write 12574 -> 12574",
        "archive read 0 -> 0"}},
      {12575,
       {"archive read 12574 -> 12574", "write 12574 -> 12574",
        "archive read 1 -> 1", "write 1 -> 1"}},
      {2 * 12574 + 1,
       {"archive read 12574 -> 12574", "write 12574 -> 12574",
        "archive read 12574 -> 12574", "write 12574 -> 12574",
        "archive read 1 -> 1", "write 1 -> 1"}},
  };
  for (const Case& c : cases) {
    InstallerRun run;
    InstallerImage image;
    image.writer().file("DATA.BIN", 0x21, 0, test::pattern(c.size));
    EXPECT_EQ(0, run.run(image)) << c.size;
    EXPECT_EQ(c.calls, chunk_calls(run.files)) << c.size;
    EXPECT_EQ(test::pattern(c.size),
              test::bytes_of(test::read_file(run.dir / "DATA.BIN")))
        << c.size;
  }
}

enum class Existing { None, Empty, WithContents };

TEST(FileRecordTest, KeepAndOverwriteWithAndWithoutAnInstallation) {
  struct Case {
    const char* what;
    bool update;  // CONFIG.DAT is there
    RecordKind mode;
    Existing existing;
    bool written;       // the member's data lands
    bool opened;        // the destination is opened at all
    bool read_only;     // afterwards
  } cases[] = {
      {"fresh, keep, missing", false, RecordKind::KeepExisting, Existing::None,
       true, true, false},
      {"fresh, keep, empty", false, RecordKind::KeepExisting, Existing::Empty,
       true, true, false},
      {"fresh, keep, contents", false, RecordKind::KeepExisting,
       Existing::WithContents, false, true, false},
      {"update, keep, missing", true, RecordKind::KeepExisting, Existing::None,
       false, false, false},
      {"update, keep, contents", true, RecordKind::KeepExisting,
       Existing::WithContents, false, false, true},
      {"update, overwrite, contents", true, RecordKind::Overwrite,
       Existing::WithContents, true, true, false},
  };
  const std::string old_text = "old contents";
  const long long old_time = 1000000000;
  uint16_t date, time;
  pack_stamp({2020, 6, 1, 8, 0, 0}, &date, &time);
  for (const Case& c : cases) {
    InstallerRun run;
    if (c.update) test::write_file(run.dir / "CONFIG.DAT", "");
    auto target = run.dir / "TARGET.TXT";
    if (c.existing != Existing::None) {
      test::write_file(target, c.existing == Existing::Empty ? "" : old_text);
      struct timespec stamps[2] = {{old_time, 0}, {old_time, 0}};
      utimensat(AT_FDCWD, target.c_str(), stamps, 0);
      make_read_only(target);
    }
    InstallerImage image;
    image.writer().mode(c.mode);
    image.writer().file("TARGET.TXT", date, time, test::bytes_of("new"));
    EXPECT_EQ(0, run.run(image)) << c.what;

    EXPECT_EQ(c.opened, !run.files.calls_starting("open ./TARGET.TXT").empty())
        << c.what;
    if (c.written) {
      EXPECT_EQ("new", test::read_file(target)) << c.what;
      EXPECT_NE(old_time, test::modification_time(target)) << c.what;
    } else if (c.existing == Existing::None) {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    } else {
      EXPECT_EQ(old_text, test::read_file(target)) << c.what;
      EXPECT_EQ(old_time, test::modification_time(target)) << c.what;
    }
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(c.read_only, is_read_only(target)) << c.what;
    }
  }
}

TEST(FileRecordTest, ReadOnlyDestinationIsRewrittenAndStaysWritable) {
  InstallerRun run;
  test::write_file(run.dir / "RO.TXT", "old");
  make_read_only(run.dir / "RO.TXT");
  InstallerImage image;
  image.writer().file("RO.TXT", 0x21, 0, test::bytes_of("fresh"));
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ("fresh", test::read_file(run.dir / "RO.TXT"));
  EXPECT_FALSE(is_read_only(run.dir / "RO.TXT"));
}

TEST(TouchRecordTest, StampsExistingReadOnlyFilesAndCreatesMissingOnes) {
  const char* tz = "EST5EDT,M3.2.0,M11.1.0";
  test::ScopedTimeZone zone(tz);
  InstallerRun run;
  test::write_file(run.dir / "OLD.TXT", "keep me");
  make_read_only(run.dir / "OLD.TXT");
  uint16_t date, time;
  pack_stamp({2001, 9, 8, 7, 6, 5}, &date, &time);
  InstallerImage image;
  image.writer().touch("OLD.TXT", date, time);
  image.writer().touch("NEW.TXT", date, time);
  EXPECT_EQ(0, run.run(image));
  long long expected = test::local_epoch(tz, 2001, 9, 8, 7, 6, 4);
  EXPECT_EQ("keep me", test::read_file(run.dir / "OLD.TXT"));
  EXPECT_FALSE(is_read_only(run.dir / "OLD.TXT"));
  EXPECT_EQ(expected, test::modification_time(run.dir / "OLD.TXT"));
  EXPECT_EQ("", test::read_file(run.dir / "NEW.TXT"));
  EXPECT_EQ(expected, test::modification_time(run.dir / "NEW.TXT"));
}

TEST(FileRecordTest, StoredDateIsLocalTimeWhateverTheZone) {
  uint16_t date, time;
  pack_stamp({1995, 12, 24, 18, 45, 30}, &date, &time);
  for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    test::ScopedTimeZone zone(tz);
    InstallerRun run;
    InstallerImage image;
    image.writer().file("DATED.TXT", date, time, test::bytes_of("x"));
    image.writer().file("ZERO.TXT", 0, 0, test::bytes_of("y"));
    EXPECT_EQ(0, run.run(image));
    EXPECT_EQ(test::local_epoch(tz, 1995, 12, 24, 18, 45, 30),
              test::modification_time(run.dir / "DATED.TXT"))
        << tz;
    // Date 0 is no date at all: the file keeps the time it was written.
    EXPECT_GT(test::modification_time(run.dir / "ZERO.TXT"), 1600000000) << tz;
  }
}

TEST(FileRecordTest, MissingDirectoryFailsThatMemberAndTheWalkStaysInStep) {
  InstallerRun run;
  InstallerImage image;
  image.writer().directory("NO\\SUB");  // its parent is missing
  image.writer().file("LOST.DAT", 0, 0, test::pattern(30000));
  image.writer().directory(".");
  image.writer().file("FOUND.DAT", 0, 0, test::pattern(100, 2));
  EXPECT_EQ(kExitFilesFailed, run.run(image));
  EXPECT_EQ(test::pattern(100, 2),
            test::bytes_of(test::read_file(run.dir / "FOUND.DAT")));
  EXPECT_TRUE(run.installer_kept());
  EXPECT_EQ(0u, run.console.row(12).find(
                    "Installation incomplete: 1 file could not be written."));
  EXPECT_EQ(0u, run.console.row(13).find("  LOST.DAT"));
}

TEST(FileRecordTest, ShortOrFailedWriteCountsAsAFailedFile) {
  for (long limit : {-1L, 10L}) {
    InstallerRun run;
    run.files.limit_write = [limit](size_t) { return limit; };
    InstallerImage image;
    image.writer().file("PART.DAT", 0, 0, test::pattern(5000));
    EXPECT_EQ(kExitFilesFailed, run.run(image)) << limit;
    EXPECT_TRUE(run.installer_kept()) << limit;
    EXPECT_EQ(1u, run.console.row(12).find("nstallation incomplete"));
  }
}

TEST(FileRecordTest, DiskFullKeepsTheInstallerAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  InstallerRun run;
  auto small = run.dir / "small";
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  InstallerImage image;
  image.writer().file("BIG.DAT", 0, 0, test::pattern(200000));
  image.writer().file("SMALL.TXT", 0, 0, test::bytes_of("fits"));
  image.save(run.dir / "SETUP.EXE");
  int status = run.run_saved_in(small);
  std::string small_text = test::read_file(small / "SMALL.TXT");
  umount(small.c_str());
  EXPECT_EQ(kExitFilesFailed, status);
  EXPECT_TRUE(run.installer_kept());
  EXPECT_EQ(std::string::npos, run.console.row(12).find("complete."));
  EXPECT_EQ(0u, run.console.row(13).find("  BIG.DAT"));
}

}  // namespace
}  // namespace velk
