// The console on a POSIX terminal: the controlling terminal driven with
// VT100/ANSI sequences. It keeps the 80x25 screen in memory and places every
// glyph explicitly, at the top left of a larger terminal, or with the
// screen's blank rows left out on one with fewer rows. While the screen is
// up, the terminal does not echo typed keys.
//
// Without a controlling terminal, on one that cannot place the cursor (TERM
// unset, dumb or unknown), and on one too small for the screen, the console
// draws nothing; standard output then gets plain lines (stdout_on_screen is
// false). A terminal resized to fit again gets the screen back.
#pragma once

#include <stddef.h>

#include "platform/console.h"
#include "platform/console_model.h"

namespace velk {

class PosixConsole final : public Console {
 public:
  PosixConsole();
  // Sends what is still waiting and gives the terminal back its echo.
  ~PosixConsole();
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void console_clear() override;
  void console_blank_rows(const int* rows, int count) override;
  void console_goto(int column, int row) override;
  void console_write(const char* text, size_t length) override;
  void console_write_glyphs(const char* text, size_t length) override;
  void console_cursor(CursorKind kind) override;
  void console_flush() override;
  void console_flush_soon() override;
  void console_lost_cursor() override;
  void stdout_write(const char* text, size_t length) override;
  void stdout_write_glyphs(const char* text, size_t length) override;
  bool stdout_on_screen() override;
  void stderr_write(const char* text, size_t length) override;

  // A child process is about to use the terminal, and may ask for input:
  // it gets the terminal as the user had it, echo included, and keys typed
  // unseen while the screen was up are dropped first.
  void lend_terminal();
  // The child is done: echo goes off again while the screen is up.
  void reclaim_terminal();

 private:
  // Draws only where there is a terminal that can place the cursor.
  bool can_draw() const { return tty_ >= 0 && addressable_; }
  void read_terminal_size();
  // Catches up with what changed since the last call: a new screen, the
  // terminal resized, or the run continued after a stop. Decides whether
  // the screen shows and redraws it whole when it does.
  void sync();
  void repaint();
  // The screen no longer fits: the terminal is cleared for plain lines.
  void leave_screen();
  // Tells the signal handlers where the screen ends and whether echo is
  // wanted, and sets the terminal's echo to match.
  void publish_terminal_state();

  void write_bytes(const char* text, size_t length, bool controls,
                   bool to_terminal);
  void put_glyph(unsigned char byte, ScreenPos at, bool to_terminal);
  void scroll_up(bool to_terminal);
  void write_stdout(const char* text, size_t length, bool controls);
  void emit_cursor_kind();
  void move_terminal_cursor(ScreenPos to);
  // Appends to the output buffer, flushing it first when it is full.
  void emit(const char* bytes, size_t length);
  size_t encode_glyph(unsigned char byte, char out[3]) const;

  int tty_ = -1;
  bool addressable_ = false;
  int terminal_columns_ = kConsoleColumns;
  int terminal_rows_ = kConsoleMinRows;
  bool utf8_ = false;
  bool stdout_is_terminal_ = false;
  ConsoleModel model_{kConsoleMinRows};
  // What the screen holds, in code page 437, whether or not it shows.
  unsigned char cells_[kConsoleMinRows][kConsoleColumns];
  int blank_rows_[kConsoleMinRows] = {};
  int blank_count_ = 0;
  RowMap rows_;
  bool showing_ = false;
  // The screen changed, or the terminal did: sync decides again.
  bool stale_ = true;
  // The screen may start to show: at the start, and after a resize or a
  // stop, but not in the middle of plain lines.
  bool may_show_ = true;
  bool cursor_hidden_ = false;
  bool lent_ = false;
  bool handlers_installed_ = false;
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
