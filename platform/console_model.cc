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
  if (cursor_.column < kConsoleColumns) {
    ++cursor_.column;
    return ConsoleEffect::Glyph;
  }
  return next_line() ? ConsoleEffect::GlyphAndScrolled : ConsoleEffect::Glyph;
}

}  // namespace velk
