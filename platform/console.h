// The text console the installer draws on: an 80-column screen addressed
// from (1, 1), with a cursor shared by everything that writes to it.
#pragma once

#include <stddef.h>

namespace velk {

enum class CursorKind { Hidden, Normal };

// The console's width never changes: the layout is made for 80 columns, and a
// full 80-character write leaves the cursor at column 1 of the next row.
inline constexpr int kConsoleColumns = 80;
inline constexpr int kConsoleMinRows = 25;

class Console {
 public:
  // Blanks the screen; the cursor goes to (1, 1). The blank rows named for
  // the screen before are forgotten.
  virtual void console_clear() = 0;
  // Names the rows of the screen now being drawn that it leaves blank, in
  // the order in which a console with fewer than kConsoleMinRows rows may
  // leave them out so that every other row stays in view.
  virtual void console_blank_rows(const int* rows, int count) = 0;
  // Moves the cursor; positions off the screen are ignored.
  virtual void console_goto(int column, int row) = 0;
  // Writes bytes of code page 437 text. CR, LF, BS and BEL act as the
  // console's controls; every other byte shows as its glyph.
  virtual void console_write(const char* text, size_t length) = 0;
  // Writes bytes that are all shown as glyphs, control bytes included. Text
  // that comes from a payload goes through here, so it can never steer the
  // console.
  virtual void console_write_glyphs(const char* text, size_t length) = 0;
  virtual void console_cursor(CursorKind kind) = 0;
  // Hands what has been drawn so far to the screen in one piece.
  virtual void console_flush() = 0;
  // The same, where the console may hold the output back for a moment (no
  // longer than a frame of a screen refresh) to send the drawing of several
  // records in one piece. Callers call it often: after every record and
  // every chunk of data.
  virtual void console_flush_soon() = 0;
  // Someone else (a child process) has written to the screen: the console
  // can no longer know where the cursor is until it is placed again.
  virtual void console_lost_cursor() = 0;
  // Writes code page 437 text to standard output, not through the console.
  // CR and LF end lines; every other byte shows as its glyph.
  virtual void stdout_write(const char* text, size_t length) = 0;
  // The same with every byte shown as its glyph, for text from a payload.
  virtual void stdout_write_glyphs(const char* text, size_t length) = 0;
  // Whether standard output shows on the console's screen, where the
  // console's cursor is. When it does not (a file, a pipe, or a terminal
  // that cannot show the screen), what is written there should be whole
  // lines.
  virtual bool stdout_on_screen() = 0;
  // One line for the user that must not disturb the screen.
  virtual void stderr_write(const char* text, size_t length) = 0;

 protected:
  ~Console() = default;
};

}  // namespace velk
