/*
 * Keeps a grid of rows by kConsoleColumns bytes beside a ConsoleModel. Each byte written is fed to
 * the model, which says where a glyph lands and whether the screen scrolled, and the grid is
 * changed to match. Standard output either takes the same path or is collected as text, and
 * counters record clears, flushes and bells.
 */
#include "tests/support/memory_console.h"

namespace velk::test {

std::string repeat(unsigned char byte, int count) {
  return std::string(static_cast<size_t>(count), static_cast<char>(byte));
}

// The model and the grid share the row count, so each position the model reports indexes a grid
// row.
MemoryConsole::MemoryConsole(int rows)
    : model_(rows),
      cells_(static_cast<size_t>(rows), std::string(kConsoleColumns, ' ')) {}

void MemoryConsole::console_clear() {
  for (std::string& line : cells_) line.assign(kConsoleColumns, ' ');
  model_.home();
  blank_rows.clear();
  ++clears;
}

void MemoryConsole::console_goto(int column, int row) {
  model_.go_to(column, row);
}

void MemoryConsole::console_write(const char* text, size_t length) {
  write_bytes(text, length, true);
}

void MemoryConsole::console_write_glyphs(const char* text, size_t length) {
  write_bytes(text, length, false);
}

void MemoryConsole::stdout_write(const char* text, size_t length) {
  if (!stdout_is_console) {
    stdout_text.append(text, length);
    return;
  }
  // Like the terminal's: CR and LF end lines, every other byte shows as
  // its glyph, BS and BEL too.
  for (size_t i = 0; i < length; ++i)
    write_bytes(text + i, 1, text[i] == '\r' || text[i] == '\n');
}

void MemoryConsole::stdout_write_glyphs(const char* text, size_t length) {
  if (stdout_is_console)
    write_bytes(text, length, false);
  else
    stdout_text.append(text, length);
}

void MemoryConsole::write_bytes(const char* text, size_t length,
                                bool controls) {
  bytes_written_ += length;
  for (size_t i = 0; i < length; ++i) {
    ScreenPos at;
    ConsoleEffect effect =
        model_.feed(static_cast<unsigned char>(text[i]), controls, &at);
    // Positions count from 1, so column 1, row 1 is cells_[0][0].
    if (effect == ConsoleEffect::Glyph ||
        effect == ConsoleEffect::GlyphAndScrolled)
      cells_[static_cast<size_t>(at.row - 1)][static_cast<size_t>(
          at.column - 1)] = text[i];
    // The glyph is stored before the rows shift, so it moves up with its row, and the new bottom
    // row is blank.
    if (effect == ConsoleEffect::Scrolled ||
        effect == ConsoleEffect::GlyphAndScrolled) {
      cells_.erase(cells_.begin());
      cells_.emplace_back(kConsoleColumns, ' ');
    }
    if (effect == ConsoleEffect::Bell) ++bells;
  }
}

std::string MemoryConsole::row(int row) const {
  return cells_[static_cast<size_t>(row - 1)];
}

}  // namespace velk::test

