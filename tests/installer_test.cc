// The run: start-up, the walk over the records and the finish.
#include <gtest/gtest.h>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;

// The text row 12 must begin with once every record has succeeded.
const std::string kCompletion =
    "Installation complete. Type VELK <\xC4\xD9 to start.";

// With only Mode records nothing is written: one clear draws the layout and a second shows the
// completion, the cursor ends at column 1 of row 24, and the only file put is the fresh-run
// marker.
TEST(InstallerRunTest, ModeRecordsOnlyDrawTheScreenAndFinish) {
  InstallerRun run;
  InstallerImage image;
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().mode(RecordKind::Overwrite);
  EXPECT_EQ(0, run.run(image));
  EXPECT_FALSE(run.installer_kept());
  EXPECT_EQ(2, run.console.clears);  // the layout, then the completion
  EXPECT_EQ(kCompletion, run.console.row(12).substr(0, kCompletion.size()));
  EXPECT_EQ((ScreenPos{1, 24}), run.console.cursor());
  EXPECT_EQ(CursorKind::Normal, run.console.cursor_kind);
  // The single open is the installer reading its own file.
  EXPECT_TRUE(run.files.calls_starting("open").size() == 1);  // own
  EXPECT_EQ(std::vector<std::string>{"put .velk-run-fresh"},
            run.files.calls_starting("put"));  // the marker
  EXPECT_TRUE(run.files.calls_starting("write").empty());
}

// Kinds 0, 1, 3, 10 and 0xFFFF are all unknown to the walk; skipping them must not stop the
// Execute record after them from running.
TEST(InstallerRunTest, UnknownKindsArePassedOverAnywhere) {
  InstallerRun run;
  InstallerImage image;
  for (uint16_t kind : {0, 1, 3, 10, 0xFFFF}) {
    InstallRecord record = make_record(static_cast<RecordKind>(kind), "X");
    image.writer().record(record);
  }
  image.writer().execute("LAST");
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ((std::vector<std::string>{"LAST"}), run.processes.commands);
}

// run_saved runs whatever is saved as SETUP.EXE; with nothing saved it cannot open itself and
// returns -1 before drawing anything.
TEST(InstallerRunTest, OwnFileThatCannotBeOpenedEndsWithMinusOneAndNoScreen) {
  InstallerRun run;  // nothing saved: SETUP.EXE does not exist
  EXPECT_EQ(-1, run.run_saved());
  EXPECT_EQ(0, run.console.clears);
  EXPECT_EQ(0u, run.console.bytes_written());
  EXPECT_EQ(CursorKind::Normal, run.console.cursor_kind);
}

TEST(InstallerRunTest, DamagedInstallerActsOnNothingAndSaysSo) {
  InstallerRun run;
  InstallerImage image;
  image.writer().execute("rm -rf *");
  image.writer().file("A", 0, 0, test::pattern(50));
  std::vector<unsigned char> bytes = image.finish();
  // Removes the 20 bytes from 24 to 4 before the end, keeping the last 4, which leaves the 50-byte
  // File record running 20 bytes past the trailer.
  bytes.erase(bytes.end() - 24, bytes.end() - 4);  // a truncated download
  run.files.write("SETUP.EXE", std::string(bytes.begin(), bytes.end()));
  // Status 2, and the Execute record that comes before the damage is never run: the whole payload
  // is checked before anything is acted on.
  EXPECT_EQ(2, run.run_saved());
  EXPECT_TRUE(run.installer_kept());
  EXPECT_TRUE(run.processes.commands.empty());
  EXPECT_EQ(0u, run.console.bytes_written());
  EXPECT_EQ(
      "velk-install: this installer is damaged (record 2 at offset 1026: "
      "File size 50 runs 20 bytes past the trailer). Nothing was installed; "
      "obtain SETUP.EXE again.\n",
      run.console.stderr_text);
  EXPECT_TRUE(run.files.calls_starting("open A").empty());
}

TEST(InstallerRunTest, UpdateIsDecidedOnceBeforeTheWalk) {
  // A payload that installs the marker itself still runs as a fresh
  // installation: its KeepExisting section is carried out.
  InstallerRun run;
  InstallerImage image;
  image.writer().directory(".");
  image.writer().file("CONFIG.DAT", 0, 0, test::bytes_of("marker"));
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().file("NEW.TXT", 0, 0, test::bytes_of("new"));
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ("new", run.files.read("NEW.TXT"));
}

}  // namespace
}  // namespace velk
