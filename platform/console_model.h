// The cursor arithmetic of the 80-column console, shared by the terminal
// console and the in-memory console of the tests so that both agree on where
// every byte lands; and how its 25 rows fit on a terminal with fewer.
#pragma once

#include "platform/console.h"

namespace velk {

struct ScreenPos {
  int column;
  int row;
  bool operator==(const ScreenPos&) const = default;
};

// What one byte did to the console.
enum class ConsoleEffect { Moved, Glyph, Scrolled, GlyphAndScrolled, Bell };

class ConsoleModel {
 public:
  explicit ConsoleModel(int rows) : rows_(rows) {}

  int rows() const { return rows_; }
  ScreenPos cursor() const { return cursor_; }
  void home() { cursor_ = {1, 1}; }
  // Returns false, leaving the cursor, for a position off the screen.
  bool go_to(int column, int row);

  // Applies one byte. For a shown glyph, `glyph_at` receives the cell it was
  // put in (before the cursor moved on). `controls` says whether CR, LF, BS
  // and BEL act or are shown like any other byte.
  ConsoleEffect feed(unsigned char byte, bool controls, ScreenPos* glyph_at);

 private:
  // Moves to column 1 of the next row; true when that scrolled the screen.
  bool next_line();

  int rows_;
  ScreenPos cursor_{1, 1};
};

// Where the rows of the console land on a terminal with fewer than
// kConsoleMinRows rows: the screen's blank rows are left out, in the order the
// screen named them (Console::console_blank_rows), until the rest fits. A
// terminal with enough rows shows every row where it is.
class RowMap {
 public:
  // False, leaving the map as it was, when the screen does not fit even
  // without all its blank rows.
  bool fit(int terminal_rows, const int* blank_rows, int count);
  // The terminal row of console row `row`; 0 for a row left out.
  int terminal_row(int row) const;
  // The terminal row where a cursor on `row` shows: that row's own or, for a
  // row left out, that of the next row below it that is shown.
  int cursor_row(int row) const;
  // The terminal row of the lowest row shown.
  int last_row() const;

 private:
  // Index 0 is unused, so that rows count from 1 as everywhere else.
  int rows_[kConsoleMinRows + 1] = {};
};

}  // namespace velk
