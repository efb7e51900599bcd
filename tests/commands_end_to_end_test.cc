// Whole payloads with commands, run by the built installer on a
// pseudo-terminal: an update as packages ship them, a command's output in
// the command area, and an interrupt.
#include <gtest/gtest.h>

#include "payload/format.h"
#include "screen/screen.h"
#include "tests/support/e2e.h"
#include "tests/support/memory_console.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtyOptions;
using test::PtySession;
using test::kSummerTimeZone;
using test::TempDir;

PtyOptions options_for(const TempDir& dir) {
  PtyOptions options = test::setup_options(dir);
  options.environment["TZ"] = kSummerTimeZone;
  return options;
}

TEST(CommandsEndToEndTest, TypicalUpdateIsCarriedOutInOrder) {
  TempDir dir;
  test::write_file(dir / "CONFIG.DAT", "settings");
  test::write_file(dir / "DATA1.TXT", "old data 1\n");
  uint16_t date, time, touch_date, touch_time;
  pack_stamp({2010, 3, 4, 5, 6, 8}, &date, &time);
  pack_stamp({2011, 1, 2, 3, 4, 6}, &touch_date, &touch_time);

  InstallerImage image{test::stub_bytes()};
  auto& w = image.writer();
  w.mode(RecordKind::Overwrite);
  w.directory(".");
  w.file("VELK", date, time, test::bytes_of("#!/bin/sh\necho velk\n"));
  w.file("HELP.TXT", date, time, test::bytes_of("help\n"));
  w.directory("DOORS");
  w.file("GAME.DAT", date, time, test::pattern(30000));
  w.directory(".");
  w.file("PATCHER", date, time,
         test::bytes_of("printf 'patched\\n' >> \"$1\"; echo \"patched $1\"\n"));
  w.file("P1.SH", date, time, test::bytes_of("sh PATCHER DATA1.TXT\n"));
  w.file("P2.SH", date, time, test::bytes_of("sh PATCHER DATA2.TXT\n"));
  w.execute("sh P1.SH");
  w.execute("sh P2.SH");
  w.remove("PATCHER");
  w.remove("P1.SH");
  w.remove("P2.SH");
  w.touch("DATA1.TXT", touch_date, touch_time);
  w.touch("DATA2.TXT", touch_date, touch_time);
  image.save(dir / "SETUP", true);

  PtySession session(options_for(dir));
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  std::set<std::string> tree;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir.path()))
    tree.insert(std::filesystem::relative(entry.path(), dir.path()).string());
  EXPECT_EQ((std::set<std::string>{"CONFIG.DAT", "DATA1.TXT", "DATA2.TXT",
                                   "DOORS", "DOORS/GAME.DAT", "HELP.TXT",
                                   "VELK"}),
            tree);
  EXPECT_EQ("settings", test::read_file(dir / "CONFIG.DAT"));
  EXPECT_EQ("old data 1\npatched\n", test::read_file(dir / "DATA1.TXT"));
  EXPECT_EQ("patched\n", test::read_file(dir / "DATA2.TXT"));
  EXPECT_EQ(test::pattern(30000),
            test::bytes_of(test::read_file(dir / "DOORS" / "GAME.DAT")));
  long long stored = test::local_epoch(kSummerTimeZone, 2010, 3, 4, 5, 6, 8);
  long long touched = test::local_epoch(kSummerTimeZone, 2011, 1, 2, 3, 4, 6);
  EXPECT_EQ(stored, test::modification_time(dir / "VELK"));
  EXPECT_EQ(stored, test::modification_time(dir / "DOORS" / "GAME.DAT"));
  EXPECT_EQ(touched, test::modification_time(dir / "DATA1.TXT"));
  EXPECT_EQ(touched, test::modification_time(dir / "DATA2.TXT"));

  EXPECT_EQ(0u, session.row(12).find(
                    "Installation complete. Type VELK <\u2500\u2518 to start."));
  EXPECT_EQ((ScreenPos{1, 24}), session.cursor());
  EXPECT_TRUE(session.cursor_visible());
  // Both commands wrote on row 16, the second over the first.
  EXPECT_NE(std::string::npos, session.output().find("patched DATA1.TXT"));
  EXPECT_NE(std::string::npos, session.output().find("patched DATA2.TXT"));
}

// A command that prints 15 lines from row 16 scrolls the screen up by 6.
// Afterwards rows 17 to 23 are blank, the layout stays shifted, and the next
// bar redraw paints the whole bar at row 14 as a full redraw would.
TEST(CommandsEndToEndTest, LongOutputScrollsAndTheCommandAreaIsBlankedAfter) {
  TempDir dir;
  InstallerImage image{test::stub_bytes()};
  auto& w = image.writer();
  w.directory(".");
  w.file("LONG.SH", 0, 0,
         test::bytes_of("i=1; while [ $i -le 15 ]; do echo line $i; "
                        "i=$((i+1)); done\n"));
  w.file("W.SH", 0, 0, test::bytes_of(test::kWaitScript));
  w.execute("sh LONG.SH");
  w.execute("NO-SUCH-CMD");
  w.file("AFTER.TXT", 0, 0, test::bytes_of("after"));
  int64_t after_file = static_cast<int64_t>(w.offset());
  w.execute("sh W.SH");
  int64_t length = static_cast<int64_t>(image.finish().size());
  image.save(dir / "SETUP", true);

  PtySession session(options_for(dir));
  ASSERT_TRUE(test::wait_for_command(session, dir)) << session.screen_text();
  std::string blank(80, ' ');
  // Shifted up by 6: the heading on row 3, the frame's top on row 6.
  EXPECT_EQ(0u, session.row(3).find(std::string(29, ' ') +
                                    "SOFTWARE INSTALLATION"));
  EXPECT_EQ(0u, session.row(6).find("\u250C\u2500"));
  for (int row = 17; row <= 23; ++row)
    EXPECT_EQ(blank, session.row(row)) << "row " << row << "\n"
                                       << session.screen_text();
  EXPECT_EQ("line 15", session.row(24).substr(0, 7));
  EXPECT_EQ(0u, session.row(25).find("Executing: sh W.SH    "));
  // The bar was drawn whole on row 14, over what the command left there.
  int cells = progress_cells(after_file, length);
  std::string bar;
  for (int i = 0; i < cells; ++i) bar += "\u2588";
  EXPECT_EQ("li" + bar, session.row(14).substr(0, 2 + bar.size()))
      << session.screen_text();
  // The missing command's complaint went where the command area begins.
  EXPECT_NE(std::string::npos, session.output().find("NO-SUCH-CMD"));

  test::write_file(dir / "GO", "");
  EXPECT_EQ(0, WEXITSTATUS(session.wait_for_exit()));
}

TEST(CommandsEndToEndTest, CtrlCDuringACommandEndsTheRunWithTheCursorBack) {
  TempDir dir;
  test::save_installer_held_at_a_command(dir);

  PtySession session(options_for(dir));
  ASSERT_TRUE(test::wait_for_command(session, dir));
  EXPECT_FALSE(session.cursor_visible());
  session.send("\x03");
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGINT, WTERMSIG(status));
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(std::filesystem::exists(dir / "SETUP"));
  EXPECT_FALSE(std::filesystem::exists(dir / "LATER.TXT"));
}

}  // namespace
}  // namespace velk
