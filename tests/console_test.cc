// The console's rules (wrap, scroll, controls), how its rows fit a shorter
// terminal, and the code page 437 glyphs.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/cp437.h"
#include "platform/posix/posix_names.h"
#include "tests/support/memory_console.h"

namespace velk {
namespace {

using test::MemoryConsole;

// Passes the string's size explicitly, so embedded control bytes such as "\a" reach the console as
// written.
void write(MemoryConsole& console, const std::string& text) {
  console.console_write(text.data(), text.size());
}

TEST(ConsoleTest, FullLineWrapsToTheNextRow) {
  MemoryConsole console;
  // Eighty 'a's fill row 1 exactly; the 81st byte wraps to row 2, column 1, which leaves the
  // cursor at column 2.
  write(console, std::string(80, 'a') + "b");
  EXPECT_EQ(std::string(80, 'a'), console.row(1));
  EXPECT_EQ('b', console.row(2)[0]);
  EXPECT_EQ((ScreenPos{2, 2}), console.cursor());
}

TEST(ConsoleTest, ControlsMoveTheCursorAndShowNothing) {
  MemoryConsole console;
  console.console_goto(5, 3);
  // Traced from column 5, row 3: "ab" fills columns 5 and 6, \b steps back so X overwrites b, \r
  // returns to column 1 for Y, and \n drops to row 4 keeping column 2, where Z lands; \a only
  // counts a bell.
  write(console, "ab\bX\rY\nZ\a");
  EXPECT_EQ("Y   aX  ", console.row(3).substr(0, 8));
  EXPECT_EQ(" Z  ", console.row(4).substr(0, 4));
  EXPECT_EQ((ScreenPos{3, 4}), console.cursor());
  EXPECT_EQ(1, console.bells);
}

TEST(ConsoleTest, BackspaceStopsAtColumnOne) {
  MemoryConsole console;
  // Both backspaces stay at column 1, so q lands in the first cell.
  write(console, "\b\bq");
  EXPECT_EQ('q', console.row(1)[0]);
}

TEST(ConsoleTest, MovingBelowTheLastRowScrollsUp) {
  MemoryConsole console;
  write(console, "top");
  console.console_goto(1, 25);
  // The line feed on row 25 scrolls every row up by one: "top" leaves row 1 and "bottom" moves to
  // row 24.
  write(console, "bottom\r\n");
  EXPECT_EQ(std::string(80, ' '), console.row(1));  // "top" went off
  EXPECT_EQ("bottom", console.row(24).substr(0, 6));
  EXPECT_EQ(std::string(80, ' '), console.row(25));
  // A glyph in the last cell scrolls as well.
  console.console_goto(80, 25);
  // Filling column 80 of row 25 wraps, so the screen scrolls and the cursor returns to column 1 of
  // a new blank last row.
  write(console, "z");
  EXPECT_EQ('z', console.row(24)[79]);
  EXPECT_EQ((ScreenPos{1, 25}), console.cursor());
}

TEST(ConsoleTest, GlyphWritesShowControlBytes) {
  MemoryConsole console;
  // Unlike console_write, every byte here becomes a visible cell, including carriage return and
  // escape.
  console.console_write_glyphs("a\rb\x1b", 4);
  EXPECT_EQ(std::string("a\rb\x1b"), console.row(1).substr(0, 4));
}

TEST(ConsoleTest, OffScreenPositionsAreIgnored) {
  MemoryConsole console;
  console.console_goto(7, 7);
  // Column 81, row 26 and column 0 are each outside 80x25, so the cursor stays at 7,7.
  console.console_goto(81, 1);
  console.console_goto(1, 26);
  console.console_goto(0, 3);
  EXPECT_EQ((ScreenPos{7, 7}), console.cursor());
}

// Which console rows a terminal shows, and on which of its rows.
std::string shown_rows(const RowMap& map) {
  std::string shown;
  for (int row = 1; row <= kConsoleMinRows; ++row) {
    // A terminal row of 0 marks a console row that is left out.
    if (map.terminal_row(row) == 0) continue;
    shown += std::to_string(row) + "@" + std::to_string(map.terminal_row(row)) +
             " ";
  }
  return shown;
}

TEST(RowMapTest, LeavesOutBlankRowsInTheirOrderUntilTheRestFits) {
  // Blank rows are dropped in this array's order: 24 terminal rows drop only 8; 19 would need six
  // dropped but only five are blank, so fit fails.
  const int blank[] = {8, 7, 23, 4, 5};
  struct Case {
    int terminal_rows;
    bool fits;
    std::vector<int> left_out;
  } cases[] = {
      {40, true, {}},       {25, true, {}},         {24, true, {8}},
      {23, true, {8, 7}},   {20, true, {8, 7, 23, 4, 5}},
      {19, false, {}},
  };
  for (const Case& c : cases) {
    RowMap map;
    ASSERT_EQ(c.fits, map.fit(c.terminal_rows, blank, 5)) << c.terminal_rows;
    if (!c.fits) continue;
    std::string expected;
    // Shown rows take consecutive terminal rows, so next counts up from 1.
    int next = 0;
    for (int row = 1; row <= kConsoleMinRows; ++row) {
      if (std::find(c.left_out.begin(), c.left_out.end(), row) !=
          c.left_out.end())
        continue;
      expected += std::to_string(row) + "@" + std::to_string(++next) + " ";
    }
    EXPECT_EQ(expected, shown_rows(map)) << c.terminal_rows;
  }
}

TEST(RowMapTest, CursorOnALeftOutRowShowsOnTheNextRowBelow) {
  const int blank[] = {25, 24, 3, 4};
  RowMap map;
  // Four rows are dropped for 21 terminal rows: 25, 24, 3 and 4, so rows 1, 2 and 5 take terminal
  // rows 1 to 3.
  ASSERT_TRUE(map.fit(21, blank, 4));
  EXPECT_EQ(3, map.cursor_row(3));   // row 5's place
  EXPECT_EQ(2, map.cursor_row(2));
  EXPECT_EQ(21, map.cursor_row(24));  // nothing below: the lowest shown row
  EXPECT_EQ(21, map.last_row());
  // Names out of range or twice count once at most.
  const int odd[] = {0, 26, 9, 9};
  EXPECT_FALSE(map.fit(23, odd, 4));
  EXPECT_TRUE(map.fit(24, odd, 4));
  EXPECT_EQ(0, map.terminal_row(9));
}

TEST(Cp437Test, GlyphsInUtf8AndAscii) {
  struct Case {
    unsigned char byte;
    const char* utf8;
    char ascii;
  } cases[] = {
      {'A', "A", 'A'},          {0xC4, "\u2500", '-'}, {0xB3, "\u2502", '|'},
      {0xDA, "\u250C", '+'},    {0xB1, "\u2592", '.'}, {0xDB, "\u2588", '#'},
      {0x1B, "\u2190", '?'},    {0x0D, "\u266A", '?'}, {0x82, "\u00E9", 'e'},
      {0x7F, "\u2302", '?'},    {0xFF, "\u00A0", ' '},
  };
  for (const Case& c : cases) {
    char out[3];
    size_t length = cp437_glyph_utf8(c.byte, out);
    EXPECT_EQ(c.utf8, std::string(out, length)) << int{c.byte};
    EXPECT_EQ(c.ascii, cp437_glyph_ascii(c.byte)) << int{c.byte};
  }
}

TEST(Cp437Test, PayloadNamesBecomeNativePaths) {
  char out[32];
  ASSERT_TRUE(native_path_from_payload("DOC\\READ.ME", out, sizeof out));
  EXPECT_STREQ("DOC/READ.ME", out);
  ASSERT_TRUE(native_path_from_payload("\x82T\x90.TXT", out, sizeof out));
  EXPECT_STREQ("\u00E9T\u00C9.TXT", out);
  // Each 0x82 becomes two UTF-8 bytes, so the result and its terminator need 5 bytes, one more
  // than allowed.
  EXPECT_FALSE(native_path_from_payload("\x82\x82", out, 4));
  // Text keeps backslashes, which paths turn into '/'.
  ASSERT_TRUE(native_text_from_payload("sh A\\B \x82", out, sizeof out));
  EXPECT_STREQ("sh A\\B \u00E9", out);
}

}  // namespace
}  // namespace velk
