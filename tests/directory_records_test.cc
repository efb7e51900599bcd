// Directory, Execute and Delete records.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "payload/xxhash64.h"
#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using Strings = std::vector<std::string>;

// The "." Directory record sends later File records back to the destination root, while MISC holds
// only IN.TXT.
TEST(DirectoryRecordTest, DotSendsLaterFilesBackToTheCurrentDirectory) {
  InstallerRun run;
  InstallerImage image;
  image.writer().directory(".");
  image.writer().file("TOP.TXT", 0, 0, test::bytes_of("top"));
  image.writer().directory("MISC");
  image.writer().file("IN.TXT", 0, 0, test::bytes_of("in"));
  image.writer().directory(".");
  image.writer().file("BACK.TXT", 0, 0, test::bytes_of("back"));
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ("in", run.files.read("MISC/IN.TXT"));
  EXPECT_EQ("back", run.files.read("BACK.TXT"));
  // Only mkdir calls are compared, in order. Each "." record still tries mkdir and fails, and the
  // run still exits 0, so a failed mkdir of an existing directory does not stop later records.
  EXPECT_EQ((Strings{"mkdir . -> fail", "mkdir MISC", "mkdir . -> fail"}),
            run.files.calls_starting("mkdir"));
}

// CONFIG.DAT is already present. In the section after KeepExisting, the Directory, File and touch
// records are skipped, but the Execute and Delete records still take effect. Overwrite then brings
// writing back for AFTER.TXT.
TEST(DirectoryRecordTest, UpdateSkipsTheKeepSectionButRunsAndDeletes) {
  InstallerRun run;
  run.files.write("CONFIG.DAT", "installed");
  run.files.write("OLD.TMP", "x");
  InstallerImage image;
  image.writer().directory(".");
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().directory("NEWDIR");
  image.writer().file("NEW.TXT", 0, 0, test::pattern(20000));
  image.writer().touch("STAMP.TXT", 0x21, 0);
  image.writer().execute("sh FIX.SH");
  image.writer().remove("OLD.TMP");
  image.writer().mode(RecordKind::Overwrite);
  image.writer().file("AFTER.TXT", 0, 0, test::bytes_of("after"));
  EXPECT_EQ(0, run.run(image));
  // Only the "." record, which comes before KeepExisting, reaches mkdir. NEWDIR is never even
  // attempted.
  EXPECT_EQ((Strings{"mkdir . -> fail"}), run.files.calls_starting("mkdir"));
  EXPECT_FALSE(run.files.exists("NEWDIR"));
  EXPECT_FALSE(run.files.exists("NEW.TXT"));
  EXPECT_FALSE(run.files.exists("STAMP.TXT"));
  // The Execute inside the kept section still runs, with its command string passed through as
  // written.
  EXPECT_EQ((Strings{"sh FIX.SH"}), run.processes.commands);
  EXPECT_FALSE(run.files.exists("OLD.TMP"));
  // The protected Directory record left the destination as it was.
  EXPECT_EQ("after", run.files.read("AFTER.TXT"));
}

TEST(DeleteRecordTest, NamesAreRelativeToTheCurrentDirectoryNotTheDestination) {
  InstallerRun run;
  run.files.make_directory("SUB");
  run.files.write("TWIN.TXT", "top");
  run.files.write("SUB/TWIN.TXT", "sub");
  run.files.write("RO.TXT", "ro");
  // Marking RO.TXT read-only does not stop its Delete: it is expected gone below.
  run.files.make_read_only("RO.TXT");
  InstallerImage image;
  image.writer().directory("SUB");
  image.writer().remove("TWIN.TXT");
  image.writer().remove("RO.TXT");
  image.writer().remove("MISSING.TXT");
  image.writer().remove("SUB");  // a directory: nothing happens
  // The run exits 0 although MISSING.TXT does not exist and SUB is a directory. Neither case
  // counts as a failure.
  EXPECT_EQ(0, run.run(image));
  EXPECT_FALSE(run.files.exists("TWIN.TXT"));
  EXPECT_EQ("sub", run.files.read("SUB/TWIN.TXT"));
  EXPECT_FALSE(run.files.exists("RO.TXT"));
  EXPECT_TRUE(run.files.is_directory("SUB"));
}

TEST(DeleteRecordTest, AFileAnUpdateExpectsGoneThatStaysFailsTheRunByName) {
  // The update's Expect says RO/OLD.TXT is gone afterwards: a Delete that
  // leaves it fails the run, whatever the reason, unless nothing had the
  // name. Without expectations a failed Delete goes unreported, as ever.
  struct Case {
    int error;  // path_delete fails as unlink would with it
    // True when the error leaves the file in place. ENOENT and ENOTDIR mean nothing had the name,
    // so those cases must not fail the run.
    bool stays;
  };
  // Each of the seven errors is tried with and without the Expect record, for 14 runs in all.
  const Case cases[] = {{EACCES, true}, {EPERM, true}, {EBUSY, true},
                        {EIO, true},    {EROFS, true}, {ENOENT, false},
                        {ENOTDIR, false}};
  const std::string old = "in release 1\n";
  for (bool update : {true, false}) {
    for (const Case& c : cases) {
      std::string what = std::string(update ? "update, " : "no update, ") +
                         strerror(c.error);
      InstallerRun run;
      run.files.make_directory("RO");
      run.files.write("RO/OLD.TXT", old);
      // The hook captures c by reference. It injects the error only for RO/OLD.TXT and returns
      // nullopt for every other path, so other deletes go ahead normally.
      run.files.fault_delete = [&c](const std::string& path) {
        return path == "RO/OLD.TXT" ? std::optional<int>(c.error)
                                    : std::nullopt;
      };
      InstallerImage image;
      // The Expect record carries the size and xxh64 of the bytes written above, so the precheck
      // passes. Only the Delete then decides the outcome.
      if (update)
        image.writer().expectation(Expected::Deleted, old.size(),
                                   xxh64(old.data(), old.size()),
                                   "RO/OLD.TXT");
      // The Delete names the file with a backslash, while the Expect uses "/". The failure list on
      // row 13 shows the backslash form.
      image.writer().remove("RO\\OLD.TXT");
      image.writer().directory(".");
      image.writer().file("NEW.TXT", 0, 0, test::bytes_of("new"));
      // For example, with an update and EACCES, fails is true, so the exit is kExitFilesFailed and
      // the installer is kept. With an update and ENOENT, the exit is 0.
      bool fails = update && c.stays;
      EXPECT_EQ(fails ? kExitFilesFailed : 0, run.run(image)) << what;
      EXPECT_EQ(fails, run.installer_kept()) << what;
      // NEW.TXT is written in every case, so a failed Delete never stops the records after it.
      EXPECT_EQ("new", run.files.read("NEW.TXT")) << what;
      if (!fails) continue;
      // A find result of 0 means the row begins with the text. Row 12 holds the count and row 13
      // holds the name, indented by two spaces.
      EXPECT_EQ(0u, run.console.row(12).find(
                        "Installation incomplete: 1 file could not be "
                        "written."))
          << what;
      EXPECT_EQ(0u, run.console.row(13).find("  RO\\OLD.TXT ")) << what;
    }
  }
}

// Both commands are recorded in order, including the unrunnable "NOPE", and the run still exits 0.
TEST(ExecuteRecordTest, CommandsRunInOrderWithTheCursorAtRowSixteen) {
  InstallerRun run;
  ScreenPos cursor_during{0, 0};
  std::string status_during;
  // The hook fires for each command, so the captured values come from the last one, NOPE.
  run.processes.during_command = [&run, &cursor_during, &status_during] {
    cursor_during = run.console.cursor();
    status_during = run.console.row(25);
  };
  InstallerImage image;
  image.writer().execute("sh PATCH.SH");
  image.writer().execute("NOPE");
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ((Strings{"sh PATCH.SH", "NOPE"}), run.processes.commands);
  // Column 1, row 16: the row just below the bottom of the progress frame.
  EXPECT_EQ((ScreenPos{1, 16}), cursor_during);
  // Row 25 earlier read "Executing: sh PATCH.SH". Without clearing, "ATC" would remain after
  // "NOPE", so the three spaces prove the old text was erased.
  EXPECT_EQ(0u, status_during.find("Executing: NOPE   "));
}

}  // namespace
}  // namespace velk
