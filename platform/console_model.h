// The cursor arithmetic of the 80-column console, shared by the terminal
// console and the in-memory console of the tests so that both agree on where
// every byte lands.
#pragma once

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

}  // namespace velk
