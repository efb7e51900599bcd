// The one screen the installer shows: title, heading, a framed progress bar,
// a status line on row 25, an area where commands write, and at the end a
// cleared screen with one message.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/record_table.h"
#include "platform/console.h"

namespace velk {

// Rows 1 and 2 and the name the completion line tells the user to type,
// when the package gives no text of its own; each line stays within 80
// columns so that the rule lands on row 3.
inline constexpr char kOriginalTitle[] =
    "VelkBBS-OS/2 v2.35 - bulletin board for text-mode consoles";
inline constexpr char kMakersNotice[] =
    "Free to install and use; provided as is, without any warranty.";
inline constexpr char kStartName[] = "VELK";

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
// A listed name starts in column 3; it is cut to the row's 78 columns, and
// each column takes at most 4 bytes of UTF-8 (combining marks aside).
inline constexpr size_t kListedNameColumns = 78;
inline constexpr size_t kListedNameSize = kListedNameColumns * 4 + 1;

// The package's own texts, UTF-8, by TextRole; null where it gives none.
// A package that gives any shows none of the layout's own: a row it gives
// nothing for stays blank, and the completion line says only that the
// installation is complete unless it gives a start name or a line.
struct PackageTexts {
  const char* text[kPackageTexts] = {};

  const char* of(TextRole role) const {
    return text[static_cast<int>(role)];
  }
  bool any() const;
};

class InstallationScreen {
 public:
  explicit InstallationScreen(Console& console) : console_(console) {}

  void hide_cursor();
  void show_cursor();
  // Texts the later drawings use in place of the layout's own; they live as
  // long as the screen.
  void set_package_texts(const PackageTexts& texts) { texts_ = texts; }
  void draw_installation_screen();
  // Shows `label` (ASCII) and `name` (UTF-8) on row 25, cut or padded to 78
  // columns: cut between whole characters, a wide one counting two. The
  // name is shown glyph for glyph: it comes from the payload.
  void status_line(const char* label, const char* name);
  void status_line(const char* text) { status_line("", text); }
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
  // `names` (the first kMaxListedFailures of them, UTF-8) as fit. Where
  // standard output is not the screen, the names follow there too, one a
  // line.
  void show_incomplete_screen(uint32_t failed,
                              const char (*names)[kListedNameSize],
                              uint32_t unreadable_record = 0);
  // Sends what the screen drew to the console, at once or, where the
  // console batches, within a moment.
  void flush() { console_.console_flush(); }
  void flush_soon() { console_.console_flush_soon(); }

 private:
  void write_repeated(unsigned char byte, int count);
  // Rows 1 and 2: the package's title, description and notice, or the
  // layout's own when it gives none.
  void draw_text_rows();
  // Writes UTF-8 `text` cut to `columns`; returns the columns it took.
  int write_text(const char* text, int columns);
  void draw_frame();
  // Clears the screen for a message on row 12 with `listed` lines below it.
  void begin_message_screen(int listed);
  // One line of the list below the message, from column 3 of `row`: a
  // `name` (UTF-8 from the payload) or the layout's own text; a copy to
  // standard output as well when `to_stdout`.
  void list_line(int row, const char* text, bool name, bool to_stdout);

  Console& console_;
  PackageTexts texts_;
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
