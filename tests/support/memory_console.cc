#include "tests/support/memory_console.h"

#include <map>

#include "platform/utf8_text.h"

namespace velk::test {
namespace {

std::string glyph_of(unsigned char byte) {
  char glyph[3];
  return std::string(glyph, cp437_glyph_utf8(byte, glyph));
}

// The code page 437 byte that shows `code`, or '?'.
unsigned char cp437_byte_of(uint32_t code) {
  static const std::map<uint32_t, unsigned char> bytes = [] {
    std::map<uint32_t, unsigned char> built;
    for (int byte = 1; byte < 256; ++byte)
      built[cp437_code_point(static_cast<unsigned char>(byte))] =
          static_cast<unsigned char>(byte);
    return built;
  }();
  auto found = bytes.find(code);
  return found != bytes.end() ? found->second : '?';
}

}  // namespace

std::string repeat(unsigned char byte, int count) {
  return std::string(static_cast<size_t>(count), static_cast<char>(byte));
}

MemoryConsole::MemoryConsole(int rows)
    : model_(rows),
      cells_(static_cast<size_t>(rows), std::string(kConsoleColumns, ' ')),
      glyphs_(static_cast<size_t>(rows),
              std::vector<std::string>(kConsoleColumns, " ")) {}

void MemoryConsole::console_clear() {
  for (std::string& line : cells_) line.assign(kConsoleColumns, ' ');
  for (auto& line : glyphs_) line.assign(kConsoleColumns, " ");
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

void MemoryConsole::console_write_text(const char* text, size_t length) {
  write_text(text, length);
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

void MemoryConsole::stdout_write_text(const char* text, size_t length) {
  if (stdout_is_console)
    write_text(text, length);
  else
    stdout_text.append(text, length);
}

void MemoryConsole::put_cell(unsigned char byte, bool controls,
                             const std::string& glyph) {
  ScreenPos at;
  ConsoleEffect effect = model_.feed(byte, controls, &at);
  if (effect == ConsoleEffect::Glyph ||
      effect == ConsoleEffect::GlyphAndScrolled) {
    auto row = static_cast<size_t>(at.row - 1);
    auto column = static_cast<size_t>(at.column - 1);
    cells_[row][column] = static_cast<char>(byte);
    glyphs_[row][column] = glyph;
    last_glyph_ = at;
  }
  if (effect == ConsoleEffect::Scrolled ||
      effect == ConsoleEffect::GlyphAndScrolled) {
    cells_.erase(cells_.begin());
    cells_.emplace_back(kConsoleColumns, ' ');
    glyphs_.erase(glyphs_.begin());
    glyphs_.emplace_back(kConsoleColumns, " ");
    --last_glyph_.row;
  }
  if (effect == ConsoleEffect::Bell) ++bells;
}

void MemoryConsole::write_bytes(const char* text, size_t length,
                                bool controls) {
  bytes_written_ += length;
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    put_cell(byte, controls, glyph_of(byte));
  }
}

void MemoryConsole::write_text(const char* text, size_t length) {
  bytes_written_ += length;
  for (size_t at = 0; at < length;) {
    uint32_t code = shown_code_point(utf8_next(text, length, &at));
    char bytes[4];
    std::string glyph(bytes, utf8_encode(code, bytes));
    int columns = code_point_columns(code);
    if (columns == 0) {
      // A combining mark joins the glyph before it.
      glyphs_[static_cast<size_t>(last_glyph_.row - 1)]
             [static_cast<size_t>(last_glyph_.column - 1)] += glyph;
      continue;
    }
    put_cell(cp437_byte_of(code), false, glyph);
    if (columns == 2) put_cell(' ', false, "");
  }
}

std::string MemoryConsole::row(int row) const {
  return cells_[static_cast<size_t>(row - 1)];
}

std::string MemoryConsole::text_row(int row) const {
  std::string shown;
  for (const std::string& glyph : glyphs_[static_cast<size_t>(row - 1)])
    shown += glyph;
  return shown.erase(shown.find_last_not_of(' ') + 1);
}

}  // namespace velk::test
