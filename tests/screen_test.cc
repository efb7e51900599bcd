// Exact screens of the installation layout on the in-memory console.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "screen/screen.h"
#include "tests/support/memory_console.h"

namespace velk {
namespace {

using test::MemoryConsole;
using test::repeat;

// Pads to a full 80-column row, as console.row returns one: the 68-character title of row 1 gets
// 12 spaces.
std::string padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

// Wraps a 78-column inside in the frame's side byte, which gives an 80-column row.
std::string framed(std::string inside) {
  return "\xB3" + inside + "\xB3";
}

class ScreenTest : public ::testing::Test {
 protected:
  // Each test starts with the layout already drawn, so its rows are the base every other screen is
  // compared against.
  void SetUp() override { screen.draw_installation_screen(); }

  // One space, the filled cells, the track cells up to 76 in all, and one space: for 38 cells that
  // is 1 + 38 + 38 + 1 = 78 columns inside the frame, 80 framed.
  std::string bar_row(int cells) {
    return framed(" " + repeat(0xDB, cells) + repeat(0xB1, 76 - cells) +
                  " ")
        .substr(0, 80);
  }

  MemoryConsole console;
  // Declared after console because members are built in declaration order and the screen is built
  // on it.
  InstallationScreen screen{console};
};

TEST_F(ScreenTest, DrawsTheWholeLayoutExactly) {
  // Rows left unset here must stay blank: the comparison covers all 25 rows.
  std::vector<std::string> expected(25, std::string(80, ' '));
  expected[0] = padded(
      "          VelkBBS-OS/2 v2.35 - bulletin board for text-mode consoles");
  expected[1] = padded(
      "        Free to install and use; provided as is, without any "
      "warranty.");
  expected[2] = repeat(0xC4, 80);
  expected[8] = padded(std::string(29, ' ') + "SOFTWARE INSTALLATION");
  expected[11] = "\xDA" + repeat(0xC4, 78) + "\xBF";
  std::string scale = std::string(78, ' ');
  // Scale labels sit one column into the frame: "0%" at column 3, "50%" at columns 39–41, "100%"
  // at columns 75–78.
  scale.replace(1, 2, "0%");
  scale.replace(37, 3, "50%");
  scale.replace(73, 4, "100%");
  expected[12] = framed(scale);
  expected[13] = bar_row(0);
  expected[14] = framed(std::string(78, ' '));
  expected[15] = "\xC0" + repeat(0xC4, 78) + "\xD9";
  expected[23] = repeat(0xC4, 80);
  // The expected rows are 0-based; console.row counts from 1.
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(expected[row - 1], console.row(row)) << "row " << row;
  // The title ends at column 68 (10 spaces plus 58 characters) and the notice at 70 (8 plus 62):
  // nothing but spaces follows them.
  EXPECT_EQ(68u, console.row(1).find_last_not_of(' ') + 1);
  EXPECT_EQ(70u, console.row(2).find_last_not_of(' ') + 1);
}

TEST_F(ScreenTest, StatusLineIsPaddedOrCutToSeventyEightColumns) {
  // A '#' at column 79 shows the status line writes columns 1–78 and nothing past them.
  console.console_goto(79, 25);
  console.console_write("#", 1);
  console.console_goto(1, 1);
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Creating directory: MISC12", "Creating directory: MISC12"},
      {std::string(100, 'x'), std::string(78, 'x')},
      {"Unpacking: A\x1b[2JB", "Unpacking: A\x1b[2JB"},  // shown, not obeyed
  };
  for (const Case& c : cases) {
    screen.status_line(c.text.c_str());
    // Text longer than 78 is cut, so the 100 x's give 78 and no padding.
    std::string expected = c.shown + std::string(78 - c.shown.size(), ' ');
    EXPECT_EQ(expected + "# ", console.row(25));
  }
}

TEST(ProgressCellsTest, FollowsTheReadPositionWithoutOverflow) {
  struct Case {
    int64_t position, length;
    int cells;
  } cases[] = {
      {0, 1000, 0},           {12, 1000, 0},           {13, 1000, 1},
      {500, 1000, 38},        {996, 1000, 76},         {1000, 1000, 77},
      {2000, 1000, 77},       {5, 0, 0},               {5, -1, 0},
      {(int64_t{1} << 40) - 1, int64_t{1} << 40, 76},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.cells, progress_cells(c.position, c.length))
        << c.position << "/" << c.length;
}

TEST_F(ScreenTest, BarGrowsCellByCellAndNeverShrinks) {
  screen.show_progress(500, 1000);
  EXPECT_EQ(bar_row(38), console.row(14));
  // bytes_written counts what reached the console: the bar is only extended, never redrawn, while
  // nothing disturbed it.
  size_t before = console.bytes_written();
  screen.show_progress(500, 1000);  // same count: nothing is sent
  EXPECT_EQ(before, console.bytes_written());
  // 510 × 77 / 1000 is 39.27, one cell more than before.
  screen.show_progress(510, 1000);
  EXPECT_EQ(bar_row(39), console.row(14));
  EXPECT_EQ(before + 1, console.bytes_written());  // just the new cell
  // A lower position leaves the drawn cells in place.
  screen.show_progress(100, 1000);
  EXPECT_EQ(bar_row(39), console.row(14));
}

TEST_F(ScreenTest, BarIsDrawnWholeAgainAfterACommandScrolledTheScreen) {
  screen.show_progress(500, 1000);
  screen.begin_command_area();
  // Command output starts at column 1 of row 16, just under the frame's bottom at row 15.
  EXPECT_EQ((ScreenPos{1, 16}), console.cursor());
  // A command's output runs past the bottom and shifts the layout up.
  for (int line = 0; line < 12; ++line) console.console_write("out\r\n", 5);
  screen.end_command_area();
  screen.show_progress(500, 1000);
  // What a full redraw of 38 cells at (3, 14) leaves.
  std::string row14 = console.row(14);
  EXPECT_EQ(repeat(0xDB, 38), row14.substr(2, 38));
  // Rows 17–23 blank means the command's output left nothing behind.
  for (int row = 17; row <= 23; ++row)
    EXPECT_EQ(std::string(80, ' '), console.row(row)) << "row " << row;
}

TEST_F(ScreenTest, CompletionMessageOnAnOtherwiseBlankScreen) {
  // A status line is set first so the test shows the completion screen clears it too.
  screen.status_line("Unpacking: LAST.TXT");
  screen.show_completion_screen();
  for (int row = 1; row <= 25; ++row) {
    std::string expected = std::string(80, ' ');
    if (row == 12)
      expected = padded("Installation complete. Type VELK <\xC4\xD9 to start.");
    EXPECT_EQ(expected, console.row(row)) << "row " << row;
  }
  // The cursor waits on row 24, where the shell's prompt comes next.
  EXPECT_EQ((ScreenPos{1, 24}), console.cursor());
}

TEST_F(ScreenTest, CompletionMessageGoesToRedirectedOutputAlone) {
  console.stdout_is_console = false;
  screen.show_completion_screen();
  EXPECT_EQ("Installation complete. Type VELK <\xC4\xD9 to start.\n",
            console.stdout_text);
  EXPECT_EQ(std::string(80, ' '), console.row(12));
}

// Where standard output is not the screen, what it gets is whole lines: the
// message, then the names of the files that failed.
TEST_F(ScreenTest, IncompleteScreenGivesRedirectedOutputTheNamesAsLines) {
  // "FILE%02d.DAT" is 10 characters plus its terminator, which fits in 16.
  char names[kMaxListedFailures][16] = {};
  for (int i = 0; i < kMaxListedFailures; ++i)
    snprintf(names[i], sizeof names[i], "FILE%02d.DAT", i);
  // An escape, a newline and a high byte are written out as they are, between the two-space indent
  // and the line's end.
  snprintf(names[1], sizeof names[1], "\x1b[2J\n\x82");
  std::string files_10 = "  FILE00.DAT\n  \x1b[2J\n\x82\n";
  // Eleven failures list all eleven names, but fourteen list ten and then "and 4 more": the count
  // takes the eleventh line once there are more than eleven.
  for (int i = 2; i < 10; ++i) files_10 += "  FILE0" + std::to_string(i) + ".DAT\n";
  struct Case {
    uint32_t failed;
    std::string out;
  } cases[] = {
      {1, "Installation incomplete: 1 file could not be written. "
          "Fix, run again.\n  FILE00.DAT\n"},
      {2, "Installation incomplete: 2 files could not be written. "
          "Fix, run again.\n  FILE00.DAT\n  \x1b[2J\n\x82\n"},
      {11, "Installation incomplete: 11 files could not be written. "
           "Fix, run again.\n" + files_10 + "  FILE10.DAT\n"},
      {14, "Installation incomplete: 14 files could not be written. "
           "Fix, run again.\n" + files_10 + "  and 4 more\n"},
  };
  for (const Case& c : cases) {
    MemoryConsole redirected;
    redirected.stdout_is_console = false;
    InstallationScreen on_it{redirected};
    on_it.show_incomplete_screen(c.failed, names);
    EXPECT_EQ(c.out, redirected.stdout_text) << c.failed;
    // The screen still lists them below an empty row 12.
    EXPECT_EQ(std::string(80, ' '), redirected.row(12));
    EXPECT_EQ(padded("  FILE00.DAT"), redirected.row(13));
  }
}

// What a console with fewer rows may leave out must be blank, or a shorter
// terminal would lose something the screen shows.
TEST_F(ScreenTest, RowsNamedBlankAreBlankOnEveryScreen) {
  char names[kMaxListedFailures][16] = {};
  for (int i = 0; i < kMaxListedFailures; ++i)
    snprintf(names[i], sizeof names[i], "FILE%02d.DAT", i);
  struct Case {
    const char* screen;
    std::function<void()> draw;
    size_t blank_rows;
  } cases[] = {
      {"layout", [&] { screen.draw_installation_screen(); }, 14},
      {"completion", [&] { screen.show_completion_screen(); }, 23},
      {"3 failed", [&] { screen.show_incomplete_screen(3, names); }, 20},
      {"14 failed", [&] { screen.show_incomplete_screen(14, names); }, 12},
  };
  for (const Case& c : cases) {
    c.draw();
    // Each case's count is 25 minus the rows it writes and the cursor's row: for 14 failed, rows
    // 12–23 and row 24 leave 12.
    EXPECT_EQ(c.blank_rows, console.blank_rows.size()) << c.screen;
    std::set<int> named(console.blank_rows.begin(), console.blank_rows.end());
    // Equal sizes mean no row is named blank twice.
    EXPECT_EQ(console.blank_rows.size(), named.size()) << c.screen;
    for (int row : console.blank_rows)
      EXPECT_EQ(std::string(80, ' '), console.row(row))
          << c.screen << ", row " << row;
    // The cursor's row, where the shell's prompt comes, stays.
    if (std::string(c.screen) != "layout") {
      EXPECT_EQ(0u, named.count(console.cursor().row)) << c.screen;
    }
  }
}

TEST_F(ScreenTest, IncompleteScreenListsWhatFitsAndCountsTheRest) {
  char names[kMaxListedFailures][16] = {};
  for (int i = 0; i < kMaxListedFailures; ++i)
    snprintf(names[i], sizeof names[i], "FILE%02d.DAT", i);
  screen.show_incomplete_screen(14, names);
  EXPECT_EQ(padded("Installation incomplete: 14 files could not be written. "
                   "Fix, run again."),
            console.row(12));
  // Rows 13–22 hold the first ten names, row 23 counts the other four, and row 24 stays free for
  // the cursor.
  EXPECT_EQ(padded("  FILE00.DAT"), console.row(13));
  EXPECT_EQ(padded("  FILE09.DAT"), console.row(22));
  EXPECT_EQ(padded("  and 4 more"), console.row(23));
  EXPECT_EQ((ScreenPos{1, 24}), console.cursor());
}

}  // namespace
}  // namespace velk
