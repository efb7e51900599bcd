// The one screen the installer shows: title, heading, a framed progress bar,
// a status line on row 25, an area where commands write, and at the end a
// cleared screen with one message.
#pragma once

#include <stdint.h>

#include "platform/console.h"

namespace velk {

inline constexpr char kVersionText[] = "2.35";
// Row 1 and row 2 beside the product line; each line stays within 80
// columns so that the rule lands on row 3.
inline constexpr char kPackageDescription[] =
    "bulletin board for text-mode consoles";
inline constexpr char kMakersNotice[] =
    "Free to install and use; provided as is, without any warranty.";

inline constexpr int kTitleRow = 9;
inline constexpr int kTitleColumn = 30;
inline constexpr int kFrameRow = 12;
inline constexpr int kBarRow = 14;
inline constexpr int kBarColumn = 3;
// The bar's full width: 77 cells from column 3, one past the frame's inner
// edge, as the layout always drew it.
inline constexpr int kBarCells = 77;
inline constexpr int kCommandRow = 16;
// Rows a command's output may leave behind, blanked after it: 17 to 23.
inline constexpr int kCommandAreaFirstRow = 17;
inline constexpr int kCommandAreaRows = 7;
inline constexpr int kLowerRuleRow = 24;
inline constexpr int kStatusRow = 25;
inline constexpr int kCompletionRow = 12;
// Rows between the completion message and the row the cursor rests on.
inline constexpr int kMaxListedFailures = 11;

class InstallationScreen {
 public:
  explicit InstallationScreen(Console& console) : console_(console) {}

  void hide_cursor();
  void show_cursor();
  void draw_installation_screen();
  // Shows `text` on row 25, cut or padded to 78 columns. The text is shown
  // glyph for glyph: it carries names from the payload.
  void status_line(const char* text);
  // Redraws the bar for `position` bytes of the installer's `length` read.
  void show_progress(int64_t position, int64_t length);
  void begin_command_area();
  void end_command_area();
  // The message goes to standard output; where that is not the screen, it
  // ends with a line end.
  void show_completion_screen();
  // In place of the completion message when `failed` files could not be
  // written, or the installer's own record `unreadable_record` (from 1)
  // could not be read: what went wrong on row 12 and, below it, as many of
  // `names` (the first kMaxListedFailures of them) as fit. Where standard
  // output is not the screen, the names follow there too, one a line.
  void show_incomplete_screen(uint32_t failed, const char (*names)[16],
                              uint32_t unreadable_record = 0);
  // Sends what the screen drew to the console, at once or, where the
  // console batches, within a moment.
  void flush() { console_.console_flush(); }
  void flush_soon() { console_.console_flush_soon(); }

 private:
  void write_repeated(unsigned char byte, int count);
  void draw_frame();
  // Clears the screen for a message on row 12 with `listed` lines below it.
  void begin_message_screen(int listed);
  // One line of the list below the message, from column 3 of `row`; a copy
  // to standard output as well when `to_stdout`.
  void list_line(int row, const char* text, bool glyphs, bool to_stdout);

  Console& console_;
  // The bar is drawn a cell at a time as it grows. A command writing to the
  // screen may have moved or overwritten it, so after one the whole bar is
  // drawn again.
  int bar_cells_drawn_ = 0;
  bool bar_disturbed_ = false;
};

// Cells of the bar for `position` bytes read of `length`; kBarCells at the
// very end, none when the length is unknown.
int progress_cells(int64_t position, int64_t length);

}  // namespace velk
