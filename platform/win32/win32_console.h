// The console on Windows: the Win32 console API on the active screen
// buffer. The 80-column screen is the console window's visible part, from
// its top left corner; glyphs are written as the UTF-16 of their code page
// 437 glyphs, so they show as written whatever code page the console uses.
// Drawing is collected and sent as runs of cells, one call a run.
//
// Without a console (a detached process) every console call does nothing;
// standard output and error then get text in the console's (or else the
// system's OEM) code page.
#pragma once

#include <stddef.h>
#include <windows.h>

#include "platform/console.h"
#include "platform/console_model.h"

namespace velk {

class Win32Console final : public Console {
 public:
  Win32Console();
  ~Win32Console();
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  void console_clear() override;
  void console_goto(int column, int row) override;
  void console_write(const char* text, size_t length) override;
  void console_write_glyphs(const char* text, size_t length) override;
  void console_cursor(CursorKind kind) override;
  void console_flush() override;
  void console_flush_soon() override;
  void console_lost_cursor() override;
  void stdout_write(const char* text, size_t length) override;
  void stderr_write(const char* text, size_t length) override;

 private:
  // Rows of pending glyphs kept; a glyph below them is sent at once.
  static constexpr int kPendingRows = 64;

  bool has_console() const { return console_ != INVALID_HANDLE_VALUE; }
  // Reads where the window is in the screen buffer; after a command it may
  // have moved down with the command's output.
  void read_window();
  COORD buffer_position(ScreenPos at) const;
  void write_bytes(const char* text, size_t length, bool controls);
  void put_glyph(unsigned char byte, ScreenPos at);
  void scroll_up();
  void send_pending();
  void send_run(int row, int first, int last);
  void place_cursor();
  // Text in UTF-16 to standard output or error: drawn on the console when
  // the handle is one, else in the output code page.
  void write_text(HANDLE handle, bool is_console, const wchar_t* text,
                  size_t length);

  HANDLE console_ = INVALID_HANDLE_VALUE;
  SMALL_RECT window_ = {0, 0, kConsoleColumns - 1, kConsoleMinRows - 1};
  int window_columns_ = kConsoleColumns;
  int window_rows_ = kConsoleMinRows;
  WORD colours_ = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  CONSOLE_CURSOR_INFO normal_cursor_ = {25, TRUE};
  ConsoleModel model_{kConsoleMinRows};

  wchar_t pending_[kPendingRows][kConsoleColumns];
  bool pending_set_[kPendingRows][kConsoleColumns] = {};
  bool anything_pending_ = false;
  // Where the console's own cursor is, when we know it.
  ScreenPos console_cursor_{1, 1};
  bool console_cursor_known_ = false;
  unsigned long long last_flush_ms_ = 0;

  HANDLE stdout_ = INVALID_HANDLE_VALUE;
  HANDLE stderr_ = INVALID_HANDLE_VALUE;
  bool stdout_is_console_ = false;
  bool stderr_is_console_ = false;
  UINT output_code_page_ = 437;
};

}  // namespace velk
