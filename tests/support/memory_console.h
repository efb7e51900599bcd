// An in-memory console with the installer console's rules (80 columns, wrap,
// scroll, CR/LF/BS/BEL), holding the code page 437 byte of every cell so
// that a test can compare whole screens exactly.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_model.h"
#include "platform/cp437_string.h"

namespace velk::test {

class MemoryConsole final : public Console {
 public:
  explicit MemoryConsole(int rows = kConsoleMinRows);

  void console_clear() override;
  void console_blank_rows(const int* rows, int count) override {
    blank_rows.assign(rows, rows + count);
  }
  void console_goto(int column, int row) override;
  void console_write(const char* text, size_t length) override;
  void console_write_glyphs(const char* text, size_t length) override;
  void console_cursor(CursorKind kind) override { cursor_kind = kind; }
  void console_flush() override { ++flushes; }
  void console_flush_soon() override { ++flushes; }
  void console_lost_cursor() override {}
  void stdout_write(const char* text, size_t length) override;
  void stdout_write_glyphs(const char* text, size_t length) override;
  bool stdout_on_screen() override { return stdout_is_console; }
  void stderr_write(const char* text, size_t length) override {
    stderr_text.append(text, length);
  }

  // Row `row` (from 1) as 80 code page 437 bytes.
  std::string row(int row) const;
  ScreenPos cursor() const { return model_.cursor(); }
  // Every byte written to the screen since it was made: a measure of how
  // much a real terminal would be sent.
  size_t bytes_written() const { return bytes_written_; }

  // When set, standard output is this screen, as when the installer is run
  // from the console; otherwise it is collected in stdout_text.
  bool stdout_is_console = true;
  std::string stdout_text;
  std::string stderr_text;
  // The rows the screen last said it leaves blank, in its order.
  std::vector<int> blank_rows;
  CursorKind cursor_kind = CursorKind::Normal;
  int bells = 0;
  int flushes = 0;
  int clears = 0;

 private:
  void write_bytes(const char* text, size_t length, bool controls);

  ConsoleModel model_;
  std::vector<std::string> cells_;
  size_t bytes_written_ = 0;
};

using velk::cp437_to_utf8;

// `count` copies of `byte`, for building expected rows.
std::string repeat(unsigned char byte, int count);

}  // namespace velk::test
