#include "platform/win32/win32_console.h"

#include "platform/cp437.h"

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

}  // namespace

Win32Console::Win32Console() {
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
  }
  read_window();
  // A taller window scrolls where its own bottom is; a shorter one still
  // holds the 25 rows of the layout, clipped.
  model_ = ConsoleModel(window_rows_ > kConsoleMinRows ? window_rows_
                                                       : kConsoleMinRows);
}

Win32Console::~Win32Console() {
  if (anything_pending_) console_flush();
  if (has_console()) CloseHandle(console_);
}

void Win32Console::read_window() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console_, &info)) return;
  window_ = info.srWindow;
  window_columns_ = window_.Right - window_.Left + 1;
  window_rows_ = window_.Bottom - window_.Top + 1;
}

COORD Win32Console::buffer_position(ScreenPos at) const {
  return COORD{static_cast<SHORT>(window_.Left + at.column - 1),
               static_cast<SHORT>(window_.Top + at.row - 1)};
}

void Win32Console::send_run(int row, int first, int last) {
  CHAR_INFO cells[kConsoleColumns];
  int count = last - first + 1;
  for (int i = 0; i < count; ++i) {
    cells[i].Char.UnicodeChar = pending_[row - 1][first - 1 + i];
    cells[i].Attributes = colours_;
    pending_set_[row - 1][first - 1 + i] = false;
  }
  COORD at = buffer_position({first, row});
  SMALL_RECT region = {at.X, at.Y, static_cast<SHORT>(at.X + count - 1), at.Y};
  WriteConsoleOutputW(console_, cells, COORD{static_cast<SHORT>(count), 1},
                      COORD{0, 0}, &region);
}

void Win32Console::send_pending() {
  if (!anything_pending_) return;
  for (int row = 1; row <= kPendingRows; ++row) {
    int column = 1;
    while (column <= kConsoleColumns) {
      if (!pending_set_[row - 1][column - 1]) {
        ++column;
        continue;
      }
      int last = column;
      while (last < kConsoleColumns && pending_set_[row - 1][last]) ++last;
      send_run(row, column, last);
      column = last + 1;
    }
  }
  anything_pending_ = false;
}

void Win32Console::put_glyph(unsigned char byte, ScreenPos at) {
  // Clipped: nothing may land where the console would wrap or scroll.
  if (at.column > window_columns_ || at.row > window_rows_) return;
  wchar_t glyph = static_cast<wchar_t>(cp437_code_point(byte));
  if (at.row > kPendingRows) {
    send_pending();
    CHAR_INFO cell;
    cell.Char.UnicodeChar = glyph;
    cell.Attributes = colours_;
    COORD where = buffer_position(at);
    SMALL_RECT region = {where.X, where.Y, where.X, where.Y};
    WriteConsoleOutputW(console_, &cell, COORD{1, 1}, COORD{0, 0}, &region);
    return;
  }
  pending_[at.row - 1][at.column - 1] = glyph;
  pending_set_[at.row - 1][at.column - 1] = true;
  anything_pending_ = true;
}

void Win32Console::scroll_up() {
  // What is pending was drawn before the scroll and moves up with it.
  send_pending();
  int rows = window_rows_ < model_.rows() ? window_rows_ : model_.rows();
  SHORT bottom = static_cast<SHORT>(window_.Top + rows - 1);
  SMALL_RECT below_top = {window_.Left, static_cast<SHORT>(window_.Top + 1),
                          window_.Right, bottom};
  SMALL_RECT screen = {window_.Left, window_.Top, window_.Right, bottom};
  CHAR_INFO blank;
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = colours_;
  ScrollConsoleScreenBufferW(console_, &below_top, &screen,
                             COORD{window_.Left, window_.Top}, &blank);
}

void Win32Console::write_bytes(const char* text, size_t length, bool controls) {
  if (!has_console()) return;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    ScreenPos at;
    switch (model_.feed(byte, controls, &at)) {
      case ConsoleEffect::Moved:
        break;
      case ConsoleEffect::Glyph:
        put_glyph(byte, at);
        break;
      case ConsoleEffect::Scrolled:
        scroll_up();
        break;
      case ConsoleEffect::GlyphAndScrolled:
        put_glyph(byte, at);
        scroll_up();
        break;
      case ConsoleEffect::Bell:
        Beep(3000, 100);
        break;
    }
  }
}

void Win32Console::console_clear() {
  if (!has_console()) return;
  for (auto& row : pending_set_)
    for (bool& cell : row) cell = false;
  anything_pending_ = false;
  // The window is blanked in the console's colours; what is above it in
  // the buffer stays.
  for (int row = 0; row < window_rows_; ++row) {
    COORD start = {window_.Left, static_cast<SHORT>(window_.Top + row)};
    DWORD done;
    FillConsoleOutputCharacterW(console_, L' ', window_columns_, start, &done);
    FillConsoleOutputAttribute(console_, colours_, window_columns_, start,
                               &done);
  }
  model_.home();
  console_cursor_known_ = false;
}

void Win32Console::console_goto(int column, int row) {
  if (!has_console()) return;
  model_.go_to(column, row);
}

void Win32Console::console_write(const char* text, size_t length) {
  write_bytes(text, length, true);
}

void Win32Console::console_write_glyphs(const char* text, size_t length) {
  write_bytes(text, length, false);
}

void Win32Console::console_cursor(CursorKind kind) {
  if (!has_console()) return;
  if (kind == CursorKind::Hidden) {
    g_interrupt_cursor = normal_cursor_;
    g_interrupt_console = console_;
    SetConsoleCtrlHandler(show_cursor_and_end, TRUE);
    CONSOLE_CURSOR_INFO hidden = {normal_cursor_.dwSize, FALSE};
    SetConsoleCursorInfo(console_, &hidden);
  } else {
    SetConsoleCursorInfo(console_, &normal_cursor_);
  }
}

void Win32Console::place_cursor() {
  // Whoever writes next (a command, standard output, the shell's prompt)
  // starts where the console's cursor is, or as near as a smaller window
  // allows.
  ScreenPos cursor = model_.cursor();
  if (cursor.column > window_columns_) cursor.column = window_columns_;
  if (cursor.row > window_rows_) cursor.row = window_rows_;
  if (console_cursor_known_ && console_cursor_ == cursor) return;
  SetConsoleCursorPosition(console_, buffer_position(cursor));
  console_cursor_ = cursor;
  console_cursor_known_ = true;
}

void Win32Console::console_flush() {
  if (!has_console()) return;
  send_pending();
  place_cursor();
  last_flush_ms_ = GetTickCount64();
}

void Win32Console::console_flush_soon() {
  if (!has_console() || !anything_pending_) return;
  if (GetTickCount64() - last_flush_ms_ >= kFlushDelayMs) console_flush();
}

void Win32Console::console_lost_cursor() {
  console_cursor_known_ = false;
  if (has_console()) read_window();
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
  int converted =
      WideCharToMultiByte(output_code_page_, 0, text, static_cast<int>(length),
                          bytes, sizeof bytes, nullptr, nullptr);
  if (converted > 0) write_all(handle, bytes, static_cast<size_t>(converted));
}

void Win32Console::stdout_write(const char* text, size_t length) {
  if (stdout_is_console_) console_flush();
  if (!stdout_is_console_ && output_code_page_ == 437) {
    // The bytes are already in the code page the reader expects.
    write_all(stdout_, text, length);
  } else {
    wchar_t chunk[kTextChunk];
    for (size_t done = 0; done < length;) {
      size_t count = 0;
      while (count < kTextChunk && done + count < length) {
        chunk[count] = static_cast<wchar_t>(
            cp437_code_point(static_cast<unsigned char>(text[done + count])));
        ++count;
      }
      write_text(stdout_, stdout_is_console_, chunk, count);
      done += count;
    }
  }
  if (stdout_is_console_ && has_console()) {
    // The text moved the console's cursor as the console model says.
    for (size_t i = 0; i < length; ++i) {
      ScreenPos ignored;
      model_.feed(static_cast<unsigned char>(text[i]), false, &ignored);
    }
    console_cursor_known_ = false;
  }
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
