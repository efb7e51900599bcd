// Directory, Execute and Delete records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using Strings = std::vector<std::string>;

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
  EXPECT_EQ("in", test::read_file(run.dir / "MISC" / "IN.TXT"));
  EXPECT_EQ("back", test::read_file(run.dir / "BACK.TXT"));
  EXPECT_EQ((Strings{"mkdir .", "mkdir MISC", "mkdir ."}),
            run.files.calls_starting("mkdir"));
}

TEST(DirectoryRecordTest, UpdateSkipsTheKeepSectionButRunsAndDeletes) {
  InstallerRun run;
  test::write_file(run.dir / "CONFIG.DAT", "installed");
  test::write_file(run.dir / "OLD.TMP", "x");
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
  EXPECT_EQ((Strings{"mkdir ."}), run.files.calls_starting("mkdir"));
  EXPECT_FALSE(std::filesystem::exists(run.dir / "NEWDIR"));
  EXPECT_FALSE(std::filesystem::exists(run.dir / "NEW.TXT"));
  EXPECT_FALSE(std::filesystem::exists(run.dir / "STAMP.TXT"));
  EXPECT_EQ((Strings{"sh FIX.SH"}), run.processes.commands);
  EXPECT_FALSE(std::filesystem::exists(run.dir / "OLD.TMP"));
  // The protected Directory record left the destination as it was.
  EXPECT_EQ("after", test::read_file(run.dir / "AFTER.TXT"));
}

TEST(DeleteRecordTest, NamesAreRelativeToTheCurrentDirectoryNotTheDestination) {
  InstallerRun run;
  std::filesystem::create_directory(run.dir / "SUB");
  test::write_file(run.dir / "TWIN.TXT", "top");
  test::write_file(run.dir / "SUB" / "TWIN.TXT", "sub");
  test::write_file(run.dir / "RO.TXT", "ro");
  chmod((run.dir / "RO.TXT").c_str(), 0444);
  InstallerImage image;
  image.writer().directory("SUB");
  image.writer().remove("TWIN.TXT");
  image.writer().remove("RO.TXT");
  image.writer().remove("MISSING.TXT");
  image.writer().remove("SUB");  // a directory: nothing happens
  EXPECT_EQ(0, run.run(image));
  EXPECT_FALSE(std::filesystem::exists(run.dir / "TWIN.TXT"));
  EXPECT_EQ("sub", test::read_file(run.dir / "SUB" / "TWIN.TXT"));
  EXPECT_FALSE(std::filesystem::exists(run.dir / "RO.TXT"));
  EXPECT_TRUE(std::filesystem::is_directory(run.dir / "SUB"));
}

TEST(ExecuteRecordTest, CommandsRunInOrderWithTheCursorAtRowSixteen) {
  InstallerRun run;
  ScreenPos cursor_during{0, 0};
  std::string status_during;
  run.processes.during_command = [&run, &cursor_during, &status_during] {
    cursor_during = run.console.cursor();
    status_during = run.console.row(25);
  };
  InstallerImage image;
  image.writer().execute("sh PATCH.SH");
  image.writer().execute("NOPE");
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ((Strings{"sh PATCH.SH", "NOPE"}), run.processes.commands);
  EXPECT_EQ((ScreenPos{1, 16}), cursor_during);
  EXPECT_EQ(0u, status_during.find("Executing: NOPE   "));
}

}  // namespace
}  // namespace velk
