#include "platform/posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/cp437.h"

namespace velk {
namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
// How long output may wait to be sent with more: two frames of a 60 Hz
// screen, too short for anyone to see the status line lag.
constexpr long long kFlushDelayNs = 30 * 1000 * 1000;
constexpr char kShowCursor[] = "\x1b[?25h";

// The terminal to give the cursor back to when a signal ends the run.
volatile sig_atomic_t g_interrupt_tty = -1;

void show_cursor_and_die(int signal_number) {
  int tty = g_interrupt_tty;
  if (tty >= 0) {
    ssize_t ignored = write(tty, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
  // End the way the signal would have ended us, so the shell sees it.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void restore_cursor_on_interrupts(int tty) {
  g_interrupt_tty = tty;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = show_cursor_and_die;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signal_number : signals) {
    struct sigaction previous;
    // A signal that was ignored when we started stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

long long monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Whether the environment names a locale for characters at all.
bool locale_is_named() {
  const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : variables) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != 0) return true;
  }
  return false;
}

bool locale_speaks_utf8() {
  // A terminal nobody described gets the glyphs every terminal shows. (glibc
  // falls back to "C" then; musl to "C.UTF-8".)
  if (!locale_is_named()) return false;
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

PosixConsole::PosixConsole() {
  utf8_ = locale_speaks_utf8();
  stdout_is_terminal_ = isatty(STDOUT_FILENO) == 1;
  tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0) return;
  struct winsize size;
  if (ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    terminal_columns_ = size.ws_col;
    terminal_rows_ = size.ws_row;
  }
  // A taller terminal scrolls where its own bottom is; a shorter one still
  // holds the 25 rows of the layout, clipped.
  model_ = ConsoleModel(terminal_rows_ > kConsoleMinRows ? terminal_rows_
                                                         : kConsoleMinRows);
}

PosixConsole::~PosixConsole() {
  // Only what is still waiting goes out. A run that drew nothing (its own
  // file unreadable, or damaged) leaves the terminal and its cursor alone;
  // a cursor moved home would put the shell's prompt over the message.
  if (used_ > 0) console_flush();
  if (tty_ >= 0) close(tty_);
}

void PosixConsole::write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a terminal that went away takes nothing more
    bytes += put;
    length -= static_cast<size_t>(put);
  }
}

void PosixConsole::emit(const char* bytes, size_t length) {
  if (used_ + length > sizeof out_) {
    write_all(tty_, out_, used_);
    used_ = 0;
  }
  memcpy(out_ + used_, bytes, length);
  used_ += length;
}

void PosixConsole::move_terminal_cursor(ScreenPos to) {
  if (terminal_cursor_known_ && terminal_cursor_ == to) return;
  char sequence[24];
  int length = snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", to.row,
                        to.column);
  emit(sequence, static_cast<size_t>(length));
  terminal_cursor_ = to;
  terminal_cursor_known_ = true;
}

size_t PosixConsole::encode_glyph(unsigned char byte, char out[3]) const {
  if (utf8_) return cp437_glyph_utf8(byte, out);
  out[0] = cp437_glyph_ascii(byte);
  return 1;
}

void PosixConsole::put_glyph(unsigned char byte, ScreenPos at) {
  // Clipped: nothing may land where the terminal would wrap or scroll.
  if (at.column > terminal_columns_ || at.row > terminal_rows_) return;
  move_terminal_cursor(at);
  char glyph[3];
  emit(glyph, encode_glyph(byte, glyph));
  if (at.column < terminal_columns_) {
    terminal_cursor_.column = at.column + 1;
  } else {
    // The terminal now waits to wrap; place the next glyph explicitly.
    terminal_cursor_known_ = false;
  }
}

void PosixConsole::scroll_up() {
  // Moving below the bottom row scrolls the whole screen up by one.
  int bottom = terminal_rows_ < model_.rows() ? terminal_rows_ : model_.rows();
  move_terminal_cursor({1, bottom});
  emit("\n", 1);
  terminal_cursor_known_ = false;
}

void PosixConsole::write_bytes(const char* text, size_t length,
                               bool controls) {
  if (tty_ < 0) return;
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
        emit("\a", 1);
        break;
    }
  }
}

void PosixConsole::console_clear() {
  if (tty_ < 0) return;
  emit("\x1b[H\x1b[2J", 7);
  model_.home();
  terminal_cursor_ = {1, 1};
  terminal_cursor_known_ = true;
}

void PosixConsole::console_goto(int column, int row) {
  if (tty_ < 0) return;
  model_.go_to(column, row);
}

void PosixConsole::console_write(const char* text, size_t length) {
  write_bytes(text, length, true);
}

void PosixConsole::console_write_glyphs(const char* text, size_t length) {
  write_bytes(text, length, false);
}

void PosixConsole::console_cursor(CursorKind kind) {
  if (tty_ < 0) return;
  if (kind == CursorKind::Hidden) {
    restore_cursor_on_interrupts(tty_);
    emit(kHideCursor, sizeof kHideCursor - 1);
  } else {
    emit(kShowCursor, sizeof kShowCursor - 1);
  }
}

void PosixConsole::console_flush() {
  if (tty_ < 0) return;
  // Whoever writes next (a command, standard output, the shell's prompt)
  // starts where the console's cursor is, or as near as a smaller terminal
  // allows.
  ScreenPos cursor = model_.cursor();
  if (cursor.column > terminal_columns_) cursor.column = terminal_columns_;
  if (cursor.row > terminal_rows_) cursor.row = terminal_rows_;
  move_terminal_cursor(cursor);
  if (used_ == 0) return;
  write_all(tty_, out_, used_);
  used_ = 0;
  last_flush_ns_ = monotonic_ns();
}

void PosixConsole::console_flush_soon() {
  if (tty_ < 0 || used_ == 0) return;
  if (monotonic_ns() - last_flush_ns_ >= kFlushDelayNs) console_flush();
}

void PosixConsole::console_lost_cursor() {
  terminal_cursor_known_ = false;
}

void PosixConsole::stdout_write(const char* text, size_t length) {
  if (stdout_is_terminal_) console_flush();
  char converted[512];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (used + 3 > sizeof converted) {
      write_all(STDOUT_FILENO, converted, used);
      used = 0;
    }
    used += encode_glyph(static_cast<unsigned char>(text[i]), converted + used);
  }
  write_all(STDOUT_FILENO, converted, used);
  if (stdout_is_terminal_ && tty_ >= 0) {
    // The text moved the terminal's cursor as the console would have.
    for (size_t i = 0; i < length; ++i) {
      ScreenPos ignored;
      model_.feed(static_cast<unsigned char>(text[i]), false, &ignored);
    }
    terminal_cursor_known_ = false;
  }
}

void PosixConsole::stderr_write(const char* text, size_t length) {
  write_all(STDERR_FILENO, text, length);
}

}  // namespace velk
