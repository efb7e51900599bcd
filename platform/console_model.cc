/*
 * Tracks where the console cursor is after each byte, and which terminal row each of the 25
 * console rows lands on. ConsoleModel moves the cursor. RowMap must be filled by fit before its
 * lookups mean anything, since until then every row maps to 0.
 */
#include "platform/console_model.h"

#include "platform/console.h"

namespace velk {

bool ConsoleModel::go_to(int column, int row) {
  if (column < 1 || column > kConsoleColumns || row < 1 || row > rows_)
    return false;
  cursor_ = {column, row};
  return true;
}

bool ConsoleModel::next_line() {
  cursor_.column = 1;
  if (cursor_.row < rows_) {
    ++cursor_.row;
    return false;
  }
  return true;  // the row stays the last one; its content moved up
}

ConsoleEffect ConsoleModel::feed(unsigned char byte, bool controls,
                                 ScreenPos* glyph_at) {
  if (controls) {
    switch (byte) {
      case '\r':
        cursor_.column = 1;
        return ConsoleEffect::Moved;
      // LF only moves down and keeps the column, so LF at (10, 25) of a 25-row screen scrolls and
      // stays at (10, 25).
      case '\n': {
        int column = cursor_.column;
        bool scrolled = next_line();
        cursor_.column = column;
        return scrolled ? ConsoleEffect::Scrolled : ConsoleEffect::Moved;
      }
      case '\b':
        if (cursor_.column > 1) --cursor_.column;
        return ConsoleEffect::Moved;
      case '\a':
        return ConsoleEffect::Bell;
      default:
        break;
    }
  }
  *glyph_at = cursor_;
  // A glyph in column 80 wraps at once: at (80, 3) it lands there and the cursor goes to (1, 4).
  if (cursor_.column < kConsoleColumns) {
    ++cursor_.column;
    return ConsoleEffect::Glyph;
  }
  return next_line() ? ConsoleEffect::GlyphAndScrolled : ConsoleEffect::Glyph;
}

bool RowMap::fit(int terminal_rows, const int* blank_rows, int count) {
  bool left_out[kConsoleMinRows + 1] = {};
  int missing = kConsoleMinRows - terminal_rows;
  for (int i = 0; i < count && missing > 0; ++i) {
    int row = blank_rows[i];
    if (row < 1 || row > kConsoleMinRows || left_out[row]) continue;
    left_out[row] = true;
    --missing;
  }
  // Returning here leaves rows_ untouched. With 23 rows and blanks {3, 3, 20, 24}, rows 3 and 20
  // go (the duplicate is skipped, 24 is not needed), rows 4 to 19 show on 3 to 18, and rows 21 to
  // 25 show on 19 to 23.
  if (missing > 0) return false;
  int next = 0;
  for (int row = 1; row <= kConsoleMinRows; ++row)
    rows_[row] = left_out[row] ? 0 : ++next;
  return true;
}

int RowMap::terminal_row(int row) const {
  if (row < 1 || row > kConsoleMinRows) return 0;
  return rows_[row];
}

int RowMap::cursor_row(int row) const {
  if (row < 1) row = 1;
  for (; row <= kConsoleMinRows; ++row)
    if (rows_[row] != 0) return rows_[row];
  return last_row();
}

int RowMap::last_row() const {
  for (int row = kConsoleMinRows; row >= 1; --row)
    if (rows_[row] != 0) return rows_[row];
  return 0;
}

}  // namespace velk
