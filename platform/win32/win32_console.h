// The console on Windows: the Win32 console API on the active screen
// buffer. The 80x25 screen stands in the console window's visible part,
// from its top left corner; glyphs are written as the UTF-16 of their code
// page 437 glyphs, so they show as written whatever code page the console
// uses. The screen is kept in memory and what changed is sent as runs of
// cells, one call a run. On a window with fewer than 25 rows the screen's
// blank rows are left out until it fits, as on a POSIX terminal.
//
// Without a console (a detached process), or on a window too small for the
// screen, the console draws nothing; standard output then gets plain lines
// (stdout_on_screen is false), in the console's code page, or else the
// system's OEM code page.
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
  void console_blank_rows(const int* rows, int count) override;
  void console_goto(int column, int row) override;
  void console_write(const char* text, size_t length) override;
  void console_write_glyphs(const char* text, size_t length) override;
  // UTF-8 text shown in code page 437 glyphs, '?' where there is none.
  void console_write_text(const char* text, size_t length) override;
  void console_cursor(CursorKind kind) override;
  void console_flush() override;
  void console_flush_soon() override;
  void console_lost_cursor() override;
  void stdout_write(const char* text, size_t length) override;
  void stdout_write_glyphs(const char* text, size_t length) override;
  void stdout_write_text(const char* text, size_t length) override;
  bool stdout_on_screen() override;
  void stderr_write(const char* text, size_t length) override;

 private:
  bool has_console() const { return console_ != INVALID_HANDLE_VALUE; }
  // Reads where the window is in the screen buffer and how big; after a
  // command it may have moved down with the command's output.
  void read_window();
  // Decides, after a new screen or a new window, whether the screen shows
  // and where its rows land, and has it drawn whole when it does.
  void sync();
  void repaint();
  COORD buffer_position(int column, int window_row) const;
  void write_bytes(const char* text, size_t length, bool controls,
                   bool to_screen);
  void put_glyph(unsigned char byte, ScreenPos at, bool to_screen);
  void scroll_up(bool to_screen);
  void send_changes();
  void send_run(int row, int first, int last);
  void place_cursor();
  void write_stdout(const char* text, size_t length, bool controls);
  // Standard output in a file or a pipe, where the console's code page is
  // 437: the bytes as they are, with CR LF at the line ends.
  void write_code_page_437(const char* text, size_t length, bool controls);
  void write_wide_stdout(const char* text, size_t length, bool controls);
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
  CONSOLE_CURSOR_INFO hidden_cursor_ = {25, FALSE};
  bool cursor_hidden_ = false;
  ConsoleModel model_{kConsoleMinRows};

  // What the screen holds, in code page 437, and which cells of it the
  // console has not been sent yet.
  unsigned char cells_[kConsoleMinRows][kConsoleColumns];
  bool changed_[kConsoleMinRows][kConsoleColumns] = {};
  bool anything_changed_ = false;
  int blank_rows_[kConsoleMinRows] = {};
  int blank_count_ = 0;
  RowMap rows_;
  bool showing_ = false;
  // The screen or the window changed: sync decides again.
  bool stale_ = true;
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
