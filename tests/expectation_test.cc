// An update installer's Expect records: the run goes ahead only where each
// file they name stands as the release it updates installed it; anywhere
// else it is refused before anything is drawn or changed. And its
// RemoveDirectory records, which take only empty directories.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "payload/xxhash64.h"
#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using test::MemoryFileSystem;
using test::snapshot;

// Each Expect record is built from the size and xxh64 of one of these strings, so changing a
// string changes what the update accepts.
const std::string kOld = "release 1 of the program\n";
const std::string kGone = "a file release 2 dropped\n";
const std::string kSame = "unchanged between the releases\n";

// Hashes the whole string with xxh64, the same hash the Expect records carry.
uint64_t hash_of(const std::string& bytes) {
  return xxh64(bytes.data(), bytes.size());
}

// Appends one Expect record for path, taking its byte count and hash from bytes.
void expect(PayloadWriter& writer, Expected state, const std::string& path,
            const std::string& bytes) {
  writer.expectation(state, bytes.size(), hash_of(bytes), path);
}

// An update from release 1 to release 2: BIN/PROG replaced, GONE.TXT
// deleted, SAME.TXT a witness, SETTINGS.CFG new and the user's.
void write_update(InstallerImage& image) {
  // All Expect records come before the Delete, Directory and File records, so every expectation
  // can be checked before anything is changed.
  PayloadWriter& w = image.writer();
  expect(w, Expected::Replaced, "BIN/PROG", kOld);
  expect(w, Expected::Deleted, "GONE.TXT", kGone);
  expect(w, Expected::Kept, "SAME.TXT", kSame);
  // Absent needs no contents to compare, so size and hash are given as 0. SETTINGS.CFG must simply
  // not exist.
  w.expectation(Expected::Absent, 0, 0, "SETTINGS.CFG");
  // GONE.TXT is deleted before any Directory record.
  w.remove("GONE.TXT");
  w.directory(".");
  w.file("SETTINGS.CFG", 0, 0, test::bytes_of("defaults"));
  w.directory("BIN");
  w.file("PROG", 0, 0, test::bytes_of("release 2"));
}

// Release 1 as installed.
void install_release_1(MemoryFileSystem& files) {
  // CONFIG.DAT is named by no Expect record, so its contents never affect the check.
  files.make_directory("BIN");
  files.write("BIN/PROG", kOld);
  files.write("GONE.TXT", kGone);
  files.write("SAME.TXT", kSame);
  files.write("CONFIG.DAT", "the user's settings");
}

// One way the destination can differ from release 1. A null message means only the common "Nothing
// was changed" phrase is checked.
struct Refusal {
  const char* what;
  std::function<void(MemoryFileSystem&)> change;
  const char* message;  // the line on standard error, after "velk-install: "
};

TEST(ExpectationTest, AnUpdateRunsWhereItsReleaseIsInstalled) {
  InstallerRun run;
  install_release_1(run.files);
  InstallerImage image;
  write_update(image);
  EXPECT_EQ(0, run.run(image)) << run.console.stderr_text;
  EXPECT_EQ("release 2", run.files.read("BIN/PROG"));
  EXPECT_FALSE(run.files.exists("GONE.TXT"));
  EXPECT_EQ("defaults", run.files.read("SETTINGS.CFG"));
  EXPECT_FALSE(run.installer_kept());
  EXPECT_EQ("", run.console.stderr_text);
}

TEST(ExpectationTest, AnywhereElseItIsRefusedBeforeAnythingIsDone) {
  const Refusal cases[] = {
      {"a fresh directory", [](MemoryFileSystem& f) { f = MemoryFileSystem(); },
       "SETUP.EXE updates an installed release and expects BIN/PROG as that "
       "release installed it, but it is missing, as is every file it expects: "
       "this directory holds no installation of it. Nothing was changed; run "
       "it where that release is installed, or install the new release with "
       "its full installer.\n"},
      {"a file the update writes over, changed by the user",
       [](MemoryFileSystem& f) { f.write("BIN/PROG", kOld + "my fix\n"); },
       "SETUP.EXE updates an installed release and expects BIN/PROG as that "
       "release installed it, but it was changed (or another release is "
       "installed here). Nothing was changed; keep a copy of your changes and "
       "put that release's file back, or install the new release with its "
       "full installer.\n"},
      {"the same size, other bytes",
       [](MemoryFileSystem& f) {
         // Same length as kOld with one byte changed, so only the hash can tell the two apart.
         std::string other = kOld;
         other[0] = 'R';
         f.write("BIN/PROG", other);
       },
       nullptr},
      {"a file the update deletes, changed",
       [](MemoryFileSystem& f) { f.write("GONE.TXT", "my notes\n"); },
       nullptr},
      {"a file the update deletes, missing",
       [](MemoryFileSystem& f) { f.path_delete("GONE.TXT"); },
       "SETUP.EXE updates an installed release and expects GONE.TXT as that "
       "release installed it, but it is missing. Nothing was changed; put it "
       "back, or install the new release with its full installer.\n"},
      {"a file that stays, changed: another release",
       [](MemoryFileSystem& f) { f.write("SAME.TXT", "release 0\n"); },
       nullptr},
      {"a directory in place of a file",
       [](MemoryFileSystem& f) {
         // A directory now stands at the path where a file is expected.
         f.path_delete("BIN/PROG");
         f.make_directory("BIN/PROG");
       },
       "SETUP.EXE updates an installed release and expects BIN/PROG as that "
       "release installed it, but a directory, a link or a special file "
       "stands in its place. Nothing was changed; put that release's file "
       "back, or install the new release with its full installer.\n"},
      {"a link in place of a file, to a file as expected",
       [](MemoryFileSystem& f) {
         // The link leads to a file holding exactly kOld, yet the case is still refused: the check
         // does not accept a link at an expected path.
         f.write("ELSEWHERE", kOld);
         f.path_delete("BIN/PROG");
         f.link_create(kCurrentDir, "BIN/PROG", "../ELSEWHERE", true);
       },
       nullptr},
      {"the user's file where the update puts a new one",
       [](MemoryFileSystem& f) { f.write("SETTINGS.CFG", "mine"); },
       "SETUP.EXE updates an installed release and expects SETTINGS.CFG to "
       "be free, but something of that name stands there. Nothing was "
       "changed; move it away, or install the new release with its full "
       "installer.\n"},
  };
  // Each case starts from a fresh run and a freshly installed release 1.
  for (const Refusal& c : cases) {
    InstallerRun run;
    install_release_1(run.files);
    c.change(run.files);
    InstallerImage image;
    write_update(image);
    // The archive is written into the file system before the snapshot, so installer_kept can check
    // that the refusal left it in place.
    std::vector<unsigned char> bytes = image.finish();
    run.files.write(run.files.archive_path,
                    std::string(bytes.begin(), bytes.end()));
    auto before = snapshot(run.files);
    // Clearing the call log first means the mutation checks below see only calls made by the
    // refused run.
    run.files.calls.clear();
    EXPECT_EQ(kExitRefused, run.run_saved()) << c.what;
    EXPECT_EQ(before, snapshot(run.files)) << c.what;
    EXPECT_TRUE(run.installer_kept()) << c.what;
    // Nothing reaches the console: the refusal comes before anything is drawn, and only stderr
    // carries the message.
    EXPECT_EQ(0u, run.console.bytes_written()) << c.what;
    // Not even a failed attempt at a write, mkdir, delete or rmdir may appear in the call log.
    for (const char* change : {"write", "mkdir", "delete", "rmdir"})
      EXPECT_TRUE(run.files.calls_starting(change).empty())
          << c.what << ": " << change;
    if (c.message != nullptr) {
      EXPECT_EQ(std::string("velk-install: ") + c.message,
                run.console.stderr_text)
          << c.what;
    } else {
      EXPECT_NE(std::string::npos,
                run.console.stderr_text.find("Nothing was changed"))
          << c.what << ": " << run.console.stderr_text;
    }
  }
}

TEST(ExpectationTest, ADamagedExpectIsDamageFoundBeforeAnyFileIsLookedAt) {
  InstallerRun run;
  install_release_1(run.files);
  InstallerImage image;
  write_update(image);
  std::vector<unsigned char> bytes = image.finish();
  // Flipping the lowest bit of the stored state byte makes the record fail its CRC. The reported
  // record and offset follow from where the writer placed it.
  bytes[1000 + 12] ^= 1;  // the first Expect's state byte: its CRC fails
  run.files.write(run.files.archive_path,
                  std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(kExitDamaged, run.run_saved());
  EXPECT_EQ(0u, run.console.stderr_text.find(
                    "velk-install: this installer is damaged (record 2 at "
                    "offset 1026 (Continued): Expect value does not match its "
                    "checksum)"))
      << run.console.stderr_text;
  // No "open BIN" call shows that the damage was found before BIN/PROG was looked at.
  EXPECT_TRUE(run.files.calls_starting("open BIN").empty());
  EXPECT_EQ(kOld, run.files.read("BIN/PROG"));
}

TEST(ExpectationTest, ARunTakenUpAgainFindsWhatTheInterruptedOneLeft) {
  // The interrupted run wrote BIN/PROG halfway and deleted GONE.TXT; what
  // it does not touch must still be right.
  for (bool witness_changed : {false, true}) {
    InstallerRun run;
    install_release_1(run.files);
    InstallerImage image;
    write_update(image);
    // A marker made from this same image is taken as an interrupted run. The half-written
    // BIN/PROG, the missing GONE.TXT and the partial SETTINGS.CFG are then accepted rather than
    // refused.
    run.files.write(".velk-run-update", test::run_marker_of(image.finish()));
    run.files.write("BIN/PROG", "relea");
    run.files.path_delete("GONE.TXT");
    run.files.write("SETTINGS.CFG", "defa");
    // The update never touches SAME.TXT, so a change to it is still refused, even when the run is
    // taken up again.
    if (witness_changed) run.files.write("SAME.TXT", "release 0\n");
    EXPECT_EQ(witness_changed ? kExitRefused : 0, run.run(image))
        << run.console.stderr_text;
    // A refused resume leaves the partial BIN/PROG exactly as it found it.
    EXPECT_EQ(witness_changed ? "relea" : "release 2",
              run.files.read("BIN/PROG"));
  }
}

// With no Expect records, the run opens nothing under BIN and makes no call mentioning
// "installed".
TEST(ExpectationTest, AnInstallerThatIsNoUpdateLooksAtNothingMore) {
  InstallerRun run;
  InstallerImage image;
  image.writer().directory(".");
  image.writer().file("A.TXT", 0, 0, test::bytes_of("a"));
  EXPECT_EQ(0, run.run(image));
  EXPECT_TRUE(run.files.calls_starting("open BIN").empty());
  for (const std::string& call : run.files.calls)
    EXPECT_EQ(std::string::npos, call.find("installed")) << call;
}

TEST(RemoveDirectoryTest, OnlyAnEmptyDirectoryGoesAndALinkToOneStays) {
  InstallerRun run;
  run.files.write("CONFIG.DAT", "an update: KeepExisting protects");
  run.files.make_directory("EMPTY");
  run.files.make_directory("EMPTY/INNER");
  run.files.make_directory("FULL");
  run.files.write("FULL/MINE.TXT", "the user's");
  run.files.make_directory("REAL");
  // LINKED is a link to the REAL directory.
  run.files.link_create(kCurrentDir, "LINKED", "REAL", true);
  InstallerImage image;
  // Removals are never protected, as Delete records are not.
  image.writer().mode(RecordKind::KeepExisting);
  // INNER goes first, so EMPTY is already empty when its own record runs. Reversing the two
  // records would leave EMPTY in place.
  image.writer().remove_directory("EMPTY/INNER");
  image.writer().remove_directory("EMPTY");
  image.writer().remove_directory("FULL");
  // The rmdir on the link fails, so both the link and REAL stay.
  image.writer().remove_directory("LINKED");
  image.writer().remove_directory("NONE");
  // The run exits 0 although three rmdir calls failed: failed removals are not reported.
  EXPECT_EQ(0, run.run(image));
  EXPECT_FALSE(run.files.exists("EMPTY"));
  EXPECT_EQ("the user's", run.files.read("FULL/MINE.TXT"));
  EXPECT_TRUE(run.files.node("LINKED").link);
  EXPECT_TRUE(run.files.is_directory("REAL"));
  EXPECT_EQ((std::vector<std::string>{"rmdir EMPTY/INNER", "rmdir EMPTY",
                                      "rmdir FULL -> fail",
                                      "rmdir LINKED -> fail",
                                      "rmdir NONE -> fail"}),
            run.files.calls_starting("rmdir"));
}

}  // namespace
}  // namespace velk
