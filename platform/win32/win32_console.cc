#include "platform/win32/win32_console.h"

#include <string.h>

#include "platform/cp437.h"
#include "platform/utf8_text.h"

namespace velk {
namespace {

// How long drawing may wait to be sent with more: two frames of a 60 Hz
// screen, too short for anyone to see the status line lag.
constexpr unsigned long long kFlushDelayMs = 30;
constexpr int kTextChunk = 256;

// The console and the cursor to give back when Ctrl-C or Ctrl-Break ends
// the run. The handler runs on a thread of its own.
HANDLE g_interrupt_console = INVALID_HANDLE_VALUE;
CONSOLE_CURSOR_INFO g_interrupt_cursor = {25, TRUE};

BOOL WINAPI show_cursor_and_end(DWORD event) {
  if (g_interrupt_console != INVALID_HANDLE_VALUE)
    SetConsoleCursorInfo(g_interrupt_console, &g_interrupt_cursor);
  (void)event;
  // Not handled: the system's own handler ends the process as it would
  // have without us.
  return FALSE;
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         GetConsoleMode(handle, &mode) != 0;
}

void write_all(HANDLE handle, const char* bytes, size_t length) {
  while (length > 0) {
    DWORD put = 0;
    DWORD want = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
    if (!WriteFile(handle, bytes, want, &put, nullptr) || put == 0) return;
    bytes += put;
    length -= put;
  }
}

// Hands UTF-8 `text` to `write` as code page 437 glyph bytes, a chunk at a
// time: the cells hold those. A character with no glyph there shows as '?'
// in each column it takes; a combining mark, which takes none, is left out.
// Controls show as their glyphs, never act.
template <typename Write>
void write_as_glyphs(const char* text, size_t length, Write write) {
  char glyphs[kTextChunk];
  size_t used = 0;
  for (size_t at = 0; at < length;) {
    uint32_t code = shown_code_point(utf8_next(text, length, &at));
    unsigned char byte = code < 0x80 && code >= 0x20
                             ? static_cast<unsigned char>(code)
                             : cp437_byte_of(code);
    int columns = byte != 0 ? 1 : code_point_columns(code);
    for (int i = 0; i < columns; ++i) {
      if (used == sizeof glyphs) {
        write(glyphs, used);
        used = 0;
      }
      glyphs[used++] = byte != 0 ? static_cast<char>(byte) : '?';
    }
  }
  if (used > 0) write(glyphs, used);
}

}  // namespace

Win32Console::Win32Console() {
  memset(cells_, ' ', sizeof cells_);
  stdout_ = GetStdHandle(STD_OUTPUT_HANDLE);
  stderr_ = GetStdHandle(STD_ERROR_HANDLE);
  stdout_is_console_ = is_console(stdout_);
  stderr_is_console_ = is_console(stderr_);
  // The active screen buffer, wherever standard output goes, as the
  // terminal is on POSIX.
  console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  UINT code_page = GetConsoleOutputCP();
  output_code_page_ = code_page != 0 ? code_page : GetOEMCP();
  if (!has_console()) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console_, &info)) {
    CloseHandle(console_);
    console_ = INVALID_HANDLE_VALUE;
    return;
  }
  // The colours the console writes in now; Windows has no blink bit, and
  // the flags above the colour byte (grid lines, reverse) are left out.
  colours_ = info.wAttributes & 0xFF;
  CONSOLE_CURSOR_INFO cursor;
  if (GetConsoleCursorInfo(console_, &cursor)) {
    normal_cursor_.dwSize = cursor.dwSize;
    normal_cursor_.bVisible = TRUE;
    hidden_cursor_.dwSize = cursor.dwSize;
  }
  read_window();
}

Win32Console::~Win32Console() {
  if (anything_changed_) console_flush();
  g_interrupt_console = INVALID_HANDLE_VALUE;
  if (has_console()) CloseHandle(console_);
}

void Win32Console::read_window() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console_, &info)) return;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  // A window that only moved (down, with a command's output) keeps what
  // it shows; one of another size gets the screen anew.
  if (columns != window_columns_ || rows != window_rows_) stale_ = true;
  window_ = info.srWindow;
  window_columns_ = columns;
  window_rows_ = rows;
}

void Win32Console::sync() {
  if (!stale_) return;
  stale_ = false;
  showing_ = window_columns_ >= kConsoleColumns &&
             rows_.fit(window_rows_, blank_rows_, blank_count_);
  if (showing_) repaint();
}

void Win32Console::repaint() {
  // The window is blanked in the console's colours (what is above it in
  // the buffer stays), then every cell that is not blank is sent.
  for (int row = 0; row < window_rows_; ++row) {
    COORD start = {window_.Left, static_cast<SHORT>(window_.Top + row)};
    DWORD done;
    FillConsoleOutputCharacterW(console_, L' ', window_columns_, start, &done);
    FillConsoleOutputAttribute(console_, colours_, window_columns_, start,
                               &done);
  }
  for (int row = 0; row < kConsoleMinRows; ++row)
    for (int column = 0; column < kConsoleColumns; ++column)
      changed_[row][column] = cells_[row][column] != ' ';
  anything_changed_ = true;
  console_cursor_known_ = false;
  SetConsoleCursorInfo(console_, cursor_hidden_ ? &hidden_cursor_
                                                : &normal_cursor_);
  last_flush_ms_ = 0;  // sent at the next chance, not held back
}

COORD Win32Console::buffer_position(int column, int window_row) const {
  return COORD{static_cast<SHORT>(window_.Left + column - 1),
               static_cast<SHORT>(window_.Top + window_row - 1)};
}

void Win32Console::send_run(int row, int first, int last) {
  CHAR_INFO cells[kConsoleColumns];
  int count = last - first + 1;
  for (int i = 0; i < count; ++i) {
    cells[i].Char.UnicodeChar =
        static_cast<wchar_t>(cp437_code_point(cells_[row - 1][first - 1 + i]));
    cells[i].Attributes = colours_;
  }
  COORD at = buffer_position(first, rows_.terminal_row(row));
  SMALL_RECT region = {at.X, at.Y, static_cast<SHORT>(at.X + count - 1), at.Y};
  WriteConsoleOutputW(console_, cells, COORD{static_cast<SHORT>(count), 1},
                      COORD{0, 0}, &region);
}

void Win32Console::send_changes() {
  if (!anything_changed_) return;
  for (int row = 1; row <= kConsoleMinRows; ++row) {
    bool* changed = changed_[row - 1];
    // A row left out on a short window is kept, not sent.
    bool shown = rows_.terminal_row(row) != 0;
    int column = 1;
    while (column <= kConsoleColumns) {
      if (!changed[column - 1]) {
        ++column;
        continue;
      }
      int last = column;
      while (last < kConsoleColumns && changed[last]) ++last;
      if (shown) send_run(row, column, last);
      for (int i = column; i <= last; ++i) changed[i - 1] = false;
      column = last + 1;
    }
  }
  anything_changed_ = false;
}

void Win32Console::put_glyph(unsigned char byte, ScreenPos at,
                             bool to_screen) {
  cells_[at.row - 1][at.column - 1] = byte;
  if (!to_screen) return;
  changed_[at.row - 1][at.column - 1] = true;
  anything_changed_ = true;
}

void Win32Console::scroll_up(bool to_screen) {
  memmove(cells_[0], cells_[1], sizeof cells_ - sizeof cells_[0]);
  memset(cells_[kConsoleMinRows - 1], ' ', sizeof cells_[0]);
  // Drawn whole: where rows are left out, or below a taller window's 25th
  // row, the console's own scrolling would move other rows.
  if (to_screen) repaint();
}

void Win32Console::write_bytes(const char* text, size_t length, bool controls,
                               bool to_screen) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    ScreenPos at;
    switch (model_.feed(byte, controls, &at)) {
      case ConsoleEffect::Moved:
        break;
      case ConsoleEffect::Glyph:
        put_glyph(byte, at, to_screen);
        break;
      case ConsoleEffect::Scrolled:
        scroll_up(to_screen);
        break;
      case ConsoleEffect::GlyphAndScrolled:
        put_glyph(byte, at, to_screen);
        scroll_up(to_screen);
        break;
      case ConsoleEffect::Bell:
        if (to_screen) Beep(3000, 100);
        break;
    }
  }
}

void Win32Console::console_clear() {
  if (!has_console()) return;
  memset(cells_, ' ', sizeof cells_);
  memset(changed_, 0, sizeof changed_);
  anything_changed_ = false;
  model_.home();
  blank_count_ = 0;
  // The window is blanked when the next drawing shows where it goes.
  stale_ = true;
}

void Win32Console::console_blank_rows(const int* rows, int count) {
  if (!has_console()) return;
  if (count < 0) count = 0;
  blank_count_ = count < kConsoleMinRows ? count : kConsoleMinRows;
  memcpy(blank_rows_, rows, static_cast<size_t>(blank_count_) * sizeof *rows);
  stale_ = true;
}

void Win32Console::console_goto(int column, int row) {
  if (!has_console()) return;
  model_.go_to(column, row);
}

void Win32Console::console_write(const char* text, size_t length) {
  if (!has_console()) return;
  sync();
  write_bytes(text, length, true, showing_);
}

void Win32Console::console_write_glyphs(const char* text, size_t length) {
  if (!has_console()) return;
  sync();
  write_bytes(text, length, false, showing_);
}

void Win32Console::console_write_text(const char* text, size_t length) {
  write_as_glyphs(text, length, [this](const char* glyphs, size_t count) {
    console_write_glyphs(glyphs, count);
  });
}

void Win32Console::console_cursor(CursorKind kind) {
  if (!has_console()) return;
  cursor_hidden_ = kind == CursorKind::Hidden;
  if (cursor_hidden_ && g_interrupt_console == INVALID_HANDLE_VALUE) {
    g_interrupt_cursor = normal_cursor_;
    g_interrupt_console = console_;
    SetConsoleCtrlHandler(show_cursor_and_end, TRUE);
  }
  // A screen about to be drawn anew sets the cursor then.
  if (showing_ && !stale_)
    SetConsoleCursorInfo(console_, cursor_hidden_ ? &hidden_cursor_
                                                  : &normal_cursor_);
}

void Win32Console::place_cursor() {
  // Whoever writes next (a command, standard output, the shell's prompt)
  // starts where the console's cursor is.
  ScreenPos cursor = model_.cursor();
  ScreenPos at = {cursor.column, rows_.cursor_row(cursor.row)};
  if (console_cursor_known_ && console_cursor_ == at) return;
  SetConsoleCursorPosition(console_, buffer_position(at.column, at.row));
  console_cursor_ = at;
  console_cursor_known_ = true;
}

void Win32Console::console_flush() {
  if (!has_console()) return;
  sync();
  if (showing_) {
    send_changes();
    place_cursor();
  }
  last_flush_ms_ = GetTickCount64();
}

void Win32Console::console_flush_soon() {
  if (!has_console()) return;
  sync();
  if (!anything_changed_) return;
  if (GetTickCount64() - last_flush_ms_ >= kFlushDelayMs) console_flush();
}

void Win32Console::console_lost_cursor() {
  console_cursor_known_ = false;
  if (has_console()) read_window();
}

bool Win32Console::stdout_on_screen() {
  if (!has_console()) return false;
  sync();
  return showing_ && stdout_is_console_;
}

void Win32Console::write_text(HANDLE handle, bool is_console,
                              const wchar_t* text, size_t length) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  if (is_console) {
    DWORD written;
    WriteConsoleW(handle, text, static_cast<DWORD>(length), &written, nullptr);
    return;
  }
  char bytes[kTextChunk * 4];
  int converted = WideCharToMultiByte(output_code_page_, 0, text,
                                      static_cast<int>(length), bytes,
                                      sizeof bytes, nullptr, nullptr);
  if (converted > 0) write_all(handle, bytes, static_cast<size_t>(converted));
}

void Win32Console::stdout_write(const char* text, size_t length) {
  write_stdout(text, length, true);
}

void Win32Console::stdout_write_glyphs(const char* text, size_t length) {
  write_stdout(text, length, false);
}

void Win32Console::stdout_write_text(const char* text, size_t length) {
  write_as_glyphs(text, length, [this](const char* glyphs, size_t count) {
    stdout_write_glyphs(glyphs, count);
  });
}

void Win32Console::write_stdout(const char* text, size_t length,
                                bool controls) {
  bool on_screen = stdout_on_screen();
  if (on_screen) console_flush();
  if (!stdout_is_console_ && output_code_page_ == 437)
    write_code_page_437(text, length, controls);
  else
    write_wide_stdout(text, length, controls);
  if (!on_screen) return;
  // The text moved the console's cursor as the console model says.
  for (size_t i = 0; i < length; ++i) {
    bool acts = controls && (text[i] == '\r' || text[i] == '\n');
    write_bytes(text + i, 1, acts, false);
  }
  console_cursor_known_ = false;
}

void Win32Console::write_code_page_437(const char* text, size_t length,
                                       bool controls) {
  // The bytes are already in the code page the reader expects.
  char chunk[kTextChunk + 2];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (used + 2 > kTextChunk) {
      write_all(stdout_, chunk, used);
      used = 0;
    }
    if (controls && text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
  }
  write_all(stdout_, chunk, used);
}

void Win32Console::write_wide_stdout(const char* text, size_t length,
                                     bool controls) {
  wchar_t chunk[kTextChunk + 2];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (used + 2 > kTextChunk) {
      write_text(stdout_, stdout_is_console_, chunk, used);
      used = 0;
    }
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (controls && (byte == '\r' || byte == '\n')) {
      // On the console LF alone ends a line; elsewhere CR LF, as Windows
      // text has it.
      if (byte == '\n' && !stdout_is_console_) chunk[used++] = L'\r';
      chunk[used++] = static_cast<wchar_t>(byte);
    } else {
      chunk[used++] = static_cast<wchar_t>(cp437_code_point(byte));
    }
  }
  write_text(stdout_, stdout_is_console_, chunk, used);
}

void Win32Console::stderr_write(const char* text, size_t length) {
  // Lines for the user are UTF-8, the paths in them as the file calls
  // take them.
  wchar_t wide[1024];
  int converted = MultiByteToWideChar(CP_UTF8, 0, text,
                                      static_cast<int>(length), wide, 1024);
  if (converted > 0)
    write_text(stderr_, stderr_is_console_, wide,
               static_cast<size_t>(converted));
  else
    write_all(stderr_, text, length);
}

}  // namespace velk
