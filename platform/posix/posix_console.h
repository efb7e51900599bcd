// The console on a POSIX terminal: the controlling terminal driven with
// VT100/ANSI sequences. It keeps the 80-column model whatever the
// terminal's size, places every glyph explicitly, and clips what falls
// outside a smaller terminal. Without a controlling terminal every console
// call does nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/console.h"
#include "platform/console_model.h"

namespace velk {

class PosixConsole final : public Console {
 public:
  PosixConsole();
  ~PosixConsole();
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  bool has_terminal() const { return tty_ >= 0; }

  void console_clear() override;
  void console_goto(int column, int row) override;
  void console_write(const char* text, size_t length) override;
  void console_write_glyphs(const char* text, size_t length) override;
  void console_write_text(const char* text, size_t length) override;
  void console_cursor(CursorKind kind) override;
  void console_flush() override;
  void console_flush_soon() override;
  void console_lost_cursor() override;
  void stdout_write(const char* text, size_t length) override;
  void stdout_write_text(const char* text, size_t length) override;
  void stderr_write(const char* text, size_t length) override;

 private:
  void write_bytes(const char* text, size_t length, bool controls);
  void put_glyph(unsigned char byte, ScreenPos at);
  // Shows the character `code` (already made safe to show) in the cells
  // the model gives its `columns` columns.
  void put_character(uint32_t code, int columns);
  // Puts the encoded `glyph` of `columns` columns at `at`.
  void put_encoded(const char* glyph, size_t length, int columns,
                   ScreenPos at);
  // `code` as this terminal shows it: UTF-8, or '?' for each column of a
  // character beyond ASCII.
  size_t encode_character(uint32_t code, int columns, char out[4]) const;
  // Moves the model on by one cell as a shown glyph does; the cell it took.
  bool take_cell(ScreenPos* at);
  void scroll_up();
  void move_terminal_cursor(ScreenPos to);
  // Appends to the output buffer, flushing it first when it is full.
  void emit(const char* bytes, size_t length);
  size_t encode_glyph(unsigned char byte, char out[3]) const;
  void write_all(int fd, const char* bytes, size_t length);

  int tty_ = -1;
  int terminal_columns_ = kConsoleColumns;
  int terminal_rows_ = kConsoleMinRows;
  bool utf8_ = false;
  bool stdout_is_terminal_ = false;
  ConsoleModel model_{kConsoleMinRows};
  // Where the terminal's own cursor is, when we know it.
  ScreenPos terminal_cursor_{1, 1};
  bool terminal_cursor_known_ = false;
  // Big enough for a whole screen of three-byte glyphs in one write.
  char out_[8192];
  size_t used_ = 0;
  // When output last went to the terminal, in nanoseconds of the monotonic
  // clock. Every write wakes the terminal's process; at thousands of small
  // records a second, batching them is most of the cost of being shown.
  long long last_flush_ns_ = 0;
};

}  // namespace velk
