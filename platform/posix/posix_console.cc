#include "platform/posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/text_line.h"
#include "platform/utf8_text.h"

namespace velk {
namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kClearScreen[] = "\x1b[H\x1b[2J";
// How long output may wait to be sent with more: two frames of a 60 Hz
// screen, too short for anyone to see the status line lag.
constexpr long long kFlushDelayNs = 30 * 1000 * 1000;
// The line a run ended by a signal leaves below the screen. Until the very
// end the installer's own file is still there.
constexpr char kInterruptedLine[] =
    "Installation interrupted. The installer was kept and can be run again.";

// A cell holds a code page 437 byte, or a character of UTF-8 text with this
// bit; the second column of a wide character holds kWideTail.
constexpr uint32_t kTextCell = 0x80000000u;
constexpr uint32_t kWideTail = 0xFFFFFFFFu;
constexpr uint32_t kBlankCell = ' ';

void blank_cells(uint32_t* cells, size_t count) {
  for (size_t i = 0; i < count; ++i) cells[i] = kBlankCell;
}

// The terminal as the signal handlers see it. A handler only writes to the
// terminal and sets its modes, both safe in a handler; anything drawn again
// waits for the next flush, where sync() finds g_continued or g_resized.
volatile sig_atomic_t g_tty = -1;
// The terminal row of the screen's lowest row while the screen shows, else 0.
volatile sig_atomic_t g_screen_bottom = 0;
volatile sig_atomic_t g_cursor_hidden = 0;
// Echo should be off: the screen shows and no command has the terminal.
volatile sig_atomic_t g_want_quiet = 0;
// Echo is off by our hand.
volatile sig_atomic_t g_quiet = 0;
// The terminal's modes as the run found them in the foreground, given back
// exactly whenever echo comes back.
struct termios g_user_modes;
volatile sig_atomic_t g_user_modes_read = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_resized = 0;

bool in_foreground(int tty) { return tcgetpgrp(tty) == getpgrp(); }

// Only the foreground may change the terminal's modes; a run in the
// background leaves them alone instead of being stopped by SIGTTOU. SIGTTOU
// is held back as well, for a run sent to the background a moment earlier.
void set_modes(int tty, const struct termios* modes, bool drop_typed_keys) {
  if (!in_foreground(tty)) return;
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  if (drop_typed_keys) tcflush(tty, TCIFLUSH);
  tcsetattr(tty, TCSANOW, modes);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Echo off, so that typed keys cannot land on the screen. Signals from the
// keyboard (ISIG) stay, so Ctrl-C and Ctrl-Z still work. The user's modes
// are read the first time; a command that changed them later, or a shell
// that put its own in place during a stop, does not change what is given
// back.
void quiet_terminal() {
  int tty = g_tty;
  if (tty < 0 || !in_foreground(tty)) return;
  if (g_user_modes_read == 0) {
    if (tcgetattr(tty, &g_user_modes) != 0) return;
    g_user_modes_read = 1;
  }
  struct termios modes = g_user_modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  g_quiet = 1;  // before the change: a signal in between still undoes it
  set_modes(tty, &modes, false);
}

// Gives the user's modes back exactly. Keys typed while echo was off are
// dropped: nobody saw them, and nothing asked for them, so neither the
// shell nor a command's question should take them as an answer.
void restore_terminal() {
  int tty = g_tty;
  if (tty < 0 || g_quiet == 0) return;
  set_modes(tty, &g_user_modes, true);
  g_quiet = 0;
}

size_t append(char* out, size_t at, size_t capacity, const char* text) {
  while (*text != 0 && at < capacity) out[at++] = *text++;
  return at;
}

size_t append_number(char* out, size_t at, size_t capacity, int number) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && count < 12);
  while (count > 0 && at < capacity) out[at++] = digits[--count];
  return at;
}

void write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a terminal that went away takes nothing more
    bytes += put;
    length -= static_cast<size_t>(put);
  }
}

// Hands the terminal back as the user had it: the cursor on the line below
// the screen (so that the shell's prompt never lands inside it), visible,
// echo on. `line`, when given, is written there. Safe in a signal handler.
void give_terminal_back(const char* line) {
  int tty = g_tty;
  if (tty < 0) {
    if (line != nullptr) {
      write_all(STDERR_FILENO, line, strlen(line));
      write_all(STDERR_FILENO, "\n", 1);
    }
    return;
  }
  char out[160];
  size_t used = 0;
  int bottom = g_screen_bottom;
  if (bottom > 0) {
    used = append(out, used, sizeof out, "\x1b[");
    used = append_number(out, used, sizeof out, bottom);
    used = append(out, used, sizeof out, ";1H\r\n");
  } else if (line != nullptr) {
    used = append(out, used, sizeof out, "\r\n");
  }
  if (line != nullptr) {
    used = append(out, used, sizeof out, line);
    used = append(out, used, sizeof out, "\r\n");
  }
  if (g_cursor_hidden) used = append(out, used, sizeof out, kShowCursor);
  g_cursor_hidden = 0;
  write_all(tty, out, used);
  restore_terminal();
}

void end_on_signal(int signal_number) {
  give_terminal_back(kInterruptedLine);
  // End the way the signal would have ended us, so the shell sees it.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_handler(int signal_number, void (*handler)(int), unsigned flags);

// Ctrl-Z: the terminal goes back to the user while the run is stopped.
void stop_on_signal(int signal_number) {
  int saved_errno = errno;
  give_terminal_back(nullptr);
  signal(signal_number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(signal_number);
  // Continued, or never stopped: in an orphaned process group (a session
  // of its own) the kernel drops the stop. Either way the terminal is
  // taken again, and the next stop comes here again.
  g_continued = 1;
  if (g_want_quiet) quiet_terminal();
  install_handler(signal_number, stop_on_signal, SA_RESTART);
  errno = saved_errno;
}

// The terminal may show anything after a stop, and the shell has put its
// own modes in place: echo goes off at once, the screen is drawn again at
// the next flush.
void note_continue(int) {
  int saved_errno = errno;
  g_continued = 1;
  if (g_want_quiet) quiet_terminal();
  errno = saved_errno;
}

void note_resize(int) { g_resized = 1; }

struct HandledSignal {
  int number;
  void (*handler)(int);
  unsigned flags;
  bool only_when_drawing;
};

const HandledSignal kHandledSignals[] = {
    {SIGINT, end_on_signal, SA_RESETHAND, false},
    {SIGTERM, end_on_signal, SA_RESETHAND, false},
    {SIGHUP, end_on_signal, SA_RESETHAND, false},
    {SIGQUIT, end_on_signal, SA_RESETHAND, false},
    {SIGTSTP, stop_on_signal, SA_RESTART, true},
    {SIGCONT, note_continue, SA_RESTART, true},
    {SIGWINCH, note_resize, SA_RESTART, true},
};
constexpr int kHandledCount =
    sizeof kHandledSignals / sizeof kHandledSignals[0];
struct sigaction g_previous_actions[kHandledCount];
bool g_replaced[kHandledCount];

void install_handler(int signal_number, void (*handler)(int), unsigned flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  // One handler at a time, except that a stop must be able to continue.
  sigemptyset(&action.sa_mask);
  for (const HandledSignal& handled : kHandledSignals)
    if (handled.number != SIGCONT) sigaddset(&action.sa_mask, handled.number);
  action.sa_flags = static_cast<int>(flags);
  sigaction(signal_number, &action, nullptr);
}

void install_signal_handlers(bool drawing) {
  for (int i = 0; i < kHandledCount; ++i) {
    const HandledSignal& handled = kHandledSignals[i];
    if (handled.only_when_drawing && !drawing) continue;
    // A signal that was ignored when we started stays ignored.
    if (sigaction(handled.number, nullptr, &g_previous_actions[i]) != 0 ||
        g_previous_actions[i].sa_handler == SIG_IGN)
      continue;
    install_handler(handled.number, handled.handler, handled.flags);
    g_replaced[i] = true;
  }
}

void restore_signal_handlers() {
  for (int i = 0; i < kHandledCount; ++i) {
    if (!g_replaced[i]) continue;
    sigaction(kHandledSignals[i].number, &g_previous_actions[i], nullptr);
    g_replaced[i] = false;
  }
}

long long monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The locale that decides how characters are encoded: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty, as POSIX orders them.
const char* character_locale() {
  const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : variables) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != 0) return value;
  }
  return nullptr;
}

// Whether a locale name (language_TERRITORY.CODESET@modifier) names UTF-8.
// The name is read rather than handed to setlocale: musl takes every name
// but C and POSIX for UTF-8, glibc knows only the locales installed, and
// the C library's locale machinery would cost the stub some 2 KB. A
// terminal nobody described gets the glyphs every terminal shows.
bool locale_speaks_utf8() {
  const char* name = character_locale();
  if (name == nullptr) return false;
  const char* codeset = strchr(name, '.');
  if (codeset == nullptr) return false;
  ++codeset;
  size_t length = strcspn(codeset, "@");
  return (length == 5 && strncasecmp(codeset, "UTF-8", 5) == 0) ||
         (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

// Without a terminal description to look in, the names that mean "no cursor
// addressing" are the ones to know: none at all, dumb (and dumb-emacs-ansi
// and the like), unknown.
bool term_can_address_cursor(const char* term) {
  if (term == nullptr || term[0] == 0) return false;
  return strncmp(term, "dumb", 4) != 0 && strcmp(term, "unknown") != 0;
}

}  // namespace

PosixConsole::PosixConsole() {
  blank_cells(&cells_[0][0], kConsoleMinRows * kConsoleColumns);
  utf8_ = locale_speaks_utf8();
  stdout_is_terminal_ = isatty(STDOUT_FILENO) == 1;
  addressable_ = term_can_address_cursor(getenv("TERM"));
  tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0) return;
  g_tty = tty_;
  read_terminal_size();
}

PosixConsole::~PosixConsole() {
  // Only what is still waiting goes out. A run that drew nothing (its own
  // file unreadable, or damaged) leaves the terminal and its cursor alone;
  // a cursor moved home would put the shell's prompt over the message.
  if (used_ > 0) console_flush();
  g_want_quiet = 0;
  restore_terminal();
  restore_signal_handlers();
  g_screen_bottom = 0;
  g_tty = -1;
  if (tty_ >= 0) close(tty_);
}

void PosixConsole::read_terminal_size() {
  struct winsize size;
  if (ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    terminal_columns_ = size.ws_col;
    terminal_rows_ = size.ws_row;
  }
}

void PosixConsole::sync() {
  // A command that has the terminal is not drawn over; what changed
  // meanwhile is caught up with once it is done.
  if (!can_draw() || lent_) return;
  if (g_resized) {
    g_resized = 0;
    read_terminal_size();
    stale_ = may_show_ = true;
  }
  if (g_continued) {
    g_continued = 0;
    stale_ = may_show_ = true;
  }
  if (!stale_) return;
  stale_ = false;
  bool was_showing = showing_;
  // Once plain lines have begun, a later screen that would fit (a short
  // message) does not clear them away; a resize may bring the screen back.
  showing_ = (was_showing || may_show_) &&
             terminal_columns_ >= kConsoleColumns &&
             rows_.fit(terminal_rows_, blank_rows_, blank_count_);
  may_show_ = false;
  if (showing_) {
    repaint();
  } else if (was_showing) {
    leave_screen();
  }
  publish_terminal_state();
}

void PosixConsole::repaint() {
  used_ = 0;  // whatever waited to be sent is drawn anew with the rest
  emit(kClearScreen, sizeof kClearScreen - 1);
  terminal_cursor_ = {1, 1};
  terminal_cursor_known_ = true;
  for (int row = 1; row <= kConsoleMinRows; ++row) {
    int end = kConsoleColumns;
    while (end > 0 && cells_[row - 1][end - 1] == kBlankCell) --end;
    for (int column = 1; column <= end; ++column)
      put_cell(cells_[row - 1][column - 1], {column, row}, true);
  }
  emit_cursor_kind();
  last_flush_ns_ = 0;  // sent at the next chance, not held back
}

void PosixConsole::leave_screen() {
  used_ = 0;
  emit(kClearScreen, sizeof kClearScreen - 1);
  if (cursor_hidden_) emit(kShowCursor, sizeof kShowCursor - 1);
  g_cursor_hidden = 0;
  terminal_cursor_known_ = false;
  // Sent at once: the plain lines that follow go out by other ways.
  write_all(tty_, out_, used_);
  used_ = 0;
}

void PosixConsole::publish_terminal_state() {
  g_screen_bottom = showing_ ? rows_.last_row() : 0;
  bool quiet = showing_ && !lent_;
  g_want_quiet = quiet;
  if (quiet) {
    if (!g_quiet) quiet_terminal();
  } else {
    restore_terminal();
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

void PosixConsole::emit_cursor_kind() {
  if (cursor_hidden_) {
    emit(kHideCursor, sizeof kHideCursor - 1);
  } else {
    emit(kShowCursor, sizeof kShowCursor - 1);
  }
  g_cursor_hidden = cursor_hidden_;
}

void PosixConsole::move_terminal_cursor(ScreenPos to) {
  if (terminal_cursor_known_ && terminal_cursor_ == to) return;
  char sequence[24];
  TextLine move(sequence, sizeof sequence);
  move.text("\x1b[").number(to.row).text(";").number(to.column).text("H");
  emit(move.c_str(), move.length());
  terminal_cursor_ = to;
  terminal_cursor_known_ = true;
}

size_t PosixConsole::encode_glyph(unsigned char byte, char out[3]) const {
  if (utf8_) return cp437_glyph_utf8(byte, out);
  out[0] = cp437_glyph_ascii(byte);
  return 1;
}

size_t PosixConsole::encode_cell(uint32_t cell, char out[4],
                                 int* columns) const {
  *columns = 1;
  if ((cell & kTextCell) == 0)
    return encode_glyph(static_cast<unsigned char>(cell), out);
  uint32_t code = cell & ~kTextCell;
  *columns = code_point_columns(code);
  if (utf8_) return utf8_encode(code, out);
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  // A column of the terminal for each column of the character.
  for (int i = 0; i < *columns; ++i) out[i] = '?';
  return static_cast<size_t>(*columns);
}

void PosixConsole::put_glyph(unsigned char byte, ScreenPos at,
                             bool to_terminal) {
  put_cell(byte, at, to_terminal);
}

void PosixConsole::put_cell(uint32_t cell, ScreenPos at, bool to_terminal) {
  cells_[at.row - 1][at.column - 1] = cell;
  int row = rows_.terminal_row(at.row);
  if (!to_terminal || row == 0) return;  // a row left out on a short terminal
  // The glyph before it took this column already.
  if (cell == kWideTail) return;
  char glyph[4];
  int columns = 1;
  size_t length = encode_cell(cell, glyph, &columns);
  // Clipped: a wide glyph that would not fit is left out, not wrapped.
  if (at.column + columns - 1 > terminal_columns_) return;
  move_terminal_cursor({at.column, row});
  emit(glyph, length);
  if (at.column + columns <= terminal_columns_) {
    terminal_cursor_.column = at.column + columns;
  } else {
    // The terminal now waits to wrap; place the next glyph explicitly.
    terminal_cursor_known_ = false;
  }
}

void PosixConsole::write_character(uint32_t code, bool to_terminal) {
  int columns = code_point_columns(code);
  if (columns == 0) {
    // A combining mark goes on the glyph just sent, where the terminal's
    // cursor still stands after it; the screen in memory does without it.
    char mark[4];
    if (to_terminal && utf8_ && terminal_cursor_known_)
      emit(mark, utf8_encode(code, mark));
    return;
  }
  for (int i = 0; i < columns; ++i) {
    ScreenPos at;
    ConsoleEffect effect = model_.feed(' ', false, &at);
    if (effect == ConsoleEffect::Glyph ||
        effect == ConsoleEffect::GlyphAndScrolled)
      put_cell(i == 0 ? kTextCell | code : kWideTail, at, to_terminal);
    if (effect == ConsoleEffect::GlyphAndScrolled) scroll_up(to_terminal);
  }
}

void PosixConsole::scroll_up(bool to_terminal) {
  memmove(cells_[0], cells_[1], sizeof cells_ - sizeof cells_[0]);
  blank_cells(cells_[kConsoleMinRows - 1], kConsoleColumns);
  // Drawn whole: where rows are left out, or below a taller terminal's
  // 25th row, the terminal's own scrolling would move other rows.
  if (to_terminal) repaint();
}

void PosixConsole::write_bytes(const char* text, size_t length, bool controls,
                               bool to_terminal) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    ScreenPos at;
    switch (model_.feed(byte, controls, &at)) {
      case ConsoleEffect::Moved:
        break;
      case ConsoleEffect::Glyph:
        put_glyph(byte, at, to_terminal);
        break;
      case ConsoleEffect::Scrolled:
        scroll_up(to_terminal);
        break;
      case ConsoleEffect::GlyphAndScrolled:
        put_glyph(byte, at, to_terminal);
        scroll_up(to_terminal);
        break;
      case ConsoleEffect::Bell:
        if (to_terminal) emit("\a", 1);
        break;
    }
  }
}

void PosixConsole::console_clear() {
  if (!can_draw()) return;
  blank_cells(&cells_[0][0], kConsoleMinRows * kConsoleColumns);
  model_.home();
  blank_count_ = 0;
  // The terminal is cleared when the next drawing shows where it goes.
  stale_ = true;
}

void PosixConsole::console_blank_rows(const int* rows, int count) {
  if (!can_draw()) return;
  if (count < 0) count = 0;
  blank_count_ = count < kConsoleMinRows ? count : kConsoleMinRows;
  memcpy(blank_rows_, rows, static_cast<size_t>(blank_count_) * sizeof *rows);
  stale_ = true;
}

void PosixConsole::console_goto(int column, int row) {
  if (!can_draw()) return;
  model_.go_to(column, row);
}

void PosixConsole::console_write(const char* text, size_t length) {
  if (!can_draw()) return;
  sync();
  write_bytes(text, length, true, showing_);
}

void PosixConsole::console_write_glyphs(const char* text, size_t length) {
  if (!can_draw()) return;
  sync();
  write_bytes(text, length, false, showing_);
}

void PosixConsole::console_write_text(const char* text, size_t length) {
  if (!can_draw()) return;
  sync();
  for (size_t at = 0; at < length;)
    write_character(shown_code_point(utf8_next(text, length, &at)), showing_);
}

void PosixConsole::console_cursor(CursorKind kind) {
  if (kind == CursorKind::Hidden && !handlers_installed_) {
    install_signal_handlers(can_draw());
    handlers_installed_ = true;
  }
  if (!can_draw()) return;
  cursor_hidden_ = kind == CursorKind::Hidden;
  // A screen about to be drawn anew sets the cursor then.
  if (showing_ && !stale_) emit_cursor_kind();
}

void PosixConsole::console_flush() {
  if (!can_draw()) return;
  sync();
  if (showing_) {
    // Whoever writes next (a command, standard output, the shell's prompt)
    // starts where the console's cursor is.
    ScreenPos cursor = model_.cursor();
    move_terminal_cursor({cursor.column, rows_.cursor_row(cursor.row)});
  }
  if (used_ == 0) return;
  write_all(tty_, out_, used_);
  used_ = 0;
  last_flush_ns_ = monotonic_ns();
}

void PosixConsole::console_flush_soon() {
  if (!can_draw()) return;
  sync();
  if (used_ == 0) return;
  if (monotonic_ns() - last_flush_ns_ >= kFlushDelayNs) console_flush();
}

void PosixConsole::console_lost_cursor() {
  terminal_cursor_known_ = false;
}

bool PosixConsole::stdout_on_screen() {
  sync();
  return showing_ && stdout_is_terminal_;
}

void PosixConsole::stdout_write(const char* text, size_t length) {
  write_stdout(text, length, true);
}

void PosixConsole::stdout_write_glyphs(const char* text, size_t length) {
  write_stdout(text, length, false);
}

void PosixConsole::write_stdout(const char* text, size_t length,
                                bool controls) {
  bool on_screen = stdout_on_screen();
  if (on_screen) console_flush();
  char converted[512];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (used + 3 > sizeof converted) {
      write_all(STDOUT_FILENO, converted, used);
      used = 0;
    }
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (controls && (byte == '\r' || byte == '\n')) {
      converted[used++] = static_cast<char>(byte);
    } else {
      used += encode_glyph(byte, converted + used);
    }
  }
  write_all(STDOUT_FILENO, converted, used);
  if (!on_screen) return;
  // The text moved the terminal's cursor as the console would have.
  for (size_t i = 0; i < length; ++i) {
    bool acts = controls && (text[i] == '\r' || text[i] == '\n');
    write_bytes(text + i, 1, acts, false);
  }
  terminal_cursor_known_ = false;
}

void PosixConsole::stdout_write_text(const char* text, size_t length) {
  bool on_screen = stdout_on_screen();
  if (on_screen) console_flush();
  char converted[512];
  size_t used = 0;
  for (size_t at = 0; at < length;) {
    uint32_t code = shown_code_point(utf8_next(text, length, &at));
    if (used + 4 > sizeof converted) {
      write_all(STDOUT_FILENO, converted, used);
      used = 0;
    }
    int columns = 1;
    if (code_point_columns(code) > 0 || utf8_)
      used += encode_cell(kTextCell | code, converted + used, &columns);
    // The text moved the terminal's cursor as the console would have.
    if (on_screen) write_character(code, false);
  }
  write_all(STDOUT_FILENO, converted, used);
  if (on_screen) terminal_cursor_known_ = false;
}

void PosixConsole::stderr_write(const char* text, size_t length) {
  write_all(STDERR_FILENO, text, length);
}

void PosixConsole::lend_terminal() {
  if (!can_draw()) return;
  console_flush();
  lent_ = true;
  publish_terminal_state();
}

void PosixConsole::reclaim_terminal() {
  if (!can_draw()) return;
  lent_ = false;
  terminal_cursor_known_ = false;
  publish_terminal_state();
}

}  // namespace velk
