#include "screen/screen.h"

#include <stdio.h>
#include <string.h>

#include "platform/text_line.h"
#include "platform/utf8_text.h"

namespace velk {
namespace {

constexpr unsigned char kRule = 0xC4;
constexpr unsigned char kSide = 0xB3;
constexpr unsigned char kTopLeft = 0xDA;
constexpr unsigned char kTopRight = 0xBF;
constexpr unsigned char kBottomLeft = 0xC0;
constexpr unsigned char kBottomRight = 0xD9;
constexpr unsigned char kTrack = 0xB1;
constexpr unsigned char kBarCell = 0xDB;
constexpr int kTrackCells = 76;
constexpr int kStatusWidth = 78;

// Written to standard output, so a caller that redirects it keeps the text.
// The three bytes after the name draw an Enter key.
constexpr char kCompleted[] = "Installation complete.";
constexpr char kTypeBefore[] = " Type ";
constexpr char kTypeAfter[] = " \x3C\xC4\xD9 to start.";
// Row 1 before the title, and row 2 before the notice.
constexpr int kTitleIndent = 10;
constexpr int kNoticeIndent = 8;
// What a row of text may fill: a line end written after column 80 would
// wrap onto the next row.
constexpr int kRowColumns = kConsoleColumns - 1;

// The rows the installation screen leaves blank, in the order a shorter
// console leaves them out: the space around the heading first, its larger
// part above, then the command area from the bottom up. The title, the bar
// in its frame and the status line stay in view down to 11 rows.
constexpr int kLayoutBlankRows[] = {8,  7,  6,  11, 5,  10, 4,
                                    23, 22, 21, 20, 19, 18, 17};

// The rows of a message screen (the message on row 12, `listed` lines
// below it, the cursor on row 24) that hold nothing: row 25 first, then
// those between the list and the cursor, so that on a shorter console the
// prompt that follows moves up to the text, then those above the message.
int message_screen_blank_rows(int listed, int (&rows)[kConsoleMinRows]) {
  int count = 0;
  rows[count++] = kStatusRow;
  for (int row = kLowerRuleRow - 1; row > kCompletionRow + listed; --row)
    rows[count++] = row;
  for (int row = kCompletionRow - 1; row >= 1; --row) rows[count++] = row;
  return count;
}

}  // namespace

int progress_cells(int64_t position, int64_t length) {
  if (length <= 0 || position <= 0) return 0;
  if (position > length) position = length;
  // Both stay below 2^63 / 77 for any file a system can hold.
  return static_cast<int>(position * kBarCells / length);
}

void InstallationScreen::hide_cursor() {
  console_.console_cursor(CursorKind::Hidden);
}

void InstallationScreen::show_cursor() {
  console_.console_cursor(CursorKind::Normal);
}

void InstallationScreen::write_repeated(unsigned char byte, int count) {
  char line[kConsoleColumns];
  memset(line, byte, sizeof line);
  while (count > 0) {
    int part = count < kConsoleColumns ? count : kConsoleColumns;
    console_.console_write(line, static_cast<size_t>(part));
    count -= part;
  }
}

void InstallationScreen::draw_frame() {
  char row[kConsoleColumns];
  memset(row, kRule, sizeof row);
  row[0] = static_cast<char>(kTopLeft);
  row[79] = static_cast<char>(kTopRight);
  console_.console_write(row, sizeof row);

  memset(row, ' ', sizeof row);
  row[0] = row[79] = static_cast<char>(kSide);
  char scale[kConsoleColumns];
  memcpy(scale, row, sizeof scale);
  memcpy(scale + 2, "0%", 2);
  memcpy(scale + 38, "50%", 3);
  memcpy(scale + 74, "100%", 4);
  console_.console_write(scale, sizeof scale);
  console_.console_write(row, sizeof row);
  console_.console_write(row, sizeof row);

  memset(row, kRule, sizeof row);
  row[0] = static_cast<char>(kBottomLeft);
  row[79] = static_cast<char>(kBottomRight);
  console_.console_write(row, sizeof row);
}

int InstallationScreen::write_text(const char* text, int columns) {
  size_t used = 0;
  size_t length = utf8_fit(text, strlen(text), static_cast<size_t>(columns),
                           &used);
  console_.console_write_text(text, length);
  return static_cast<int>(used);
}

bool PackageTexts::any() const {
  for (const char* given : text)
    if (given != nullptr) return true;
  return false;
}

// The package's texts are its author's: shown, never obeyed, and held to
// the row so that a line end never wraps.
void InstallationScreen::draw_text_rows() {
  write_repeated(' ', kTitleIndent);
  if (!texts_.any()) {
    console_.console_write(kOriginalTitle, sizeof kOriginalTitle - 1);
    console_.console_write("\r\n", 2);
    write_repeated(' ', kNoticeIndent);
    console_.console_write(kMakersNotice, sizeof kMakersNotice - 1);
    console_.console_write("\r\n", 2);
    return;
  }
  const char* title = texts_.of(TextRole::Title);
  const char* description = texts_.of(TextRole::Description);
  int used = kTitleIndent;
  if (title != nullptr) used += write_text(title, kRowColumns - used);
  // A title leaves room for the separator on its row.
  if (title != nullptr && description != nullptr) {
    console_.console_write(" - ", 3);
    used += 3;
  }
  if (description != nullptr) write_text(description, kRowColumns - used);
  console_.console_write("\r\n", 2);
  write_repeated(' ', kNoticeIndent);
  if (const char* notice = texts_.of(TextRole::Notice))
    write_text(notice, kRowColumns - kNoticeIndent);
  console_.console_write("\r\n", 2);
}

void InstallationScreen::draw_installation_screen() {
  console_.console_clear();
  console_.console_blank_rows(
      kLayoutBlankRows, sizeof kLayoutBlankRows / sizeof kLayoutBlankRows[0]);
  draw_text_rows();
  write_repeated(kRule, kConsoleColumns);
  console_.console_goto(1, kLowerRuleRow);
  write_repeated(kRule, kConsoleColumns);
  console_.console_goto(kTitleColumn, kTitleRow);
  console_.console_write("SOFTWARE INSTALLATION", 21);
  console_.console_goto(1, kFrameRow);
  draw_frame();
  console_.console_goto(kBarColumn, kBarRow);
  write_repeated(kTrack, kTrackCells);
  bar_cells_drawn_ = 0;
  bar_disturbed_ = false;
}

void InstallationScreen::status_line(const char* label, const char* name) {
  console_.console_goto(1, kStatusRow);
  int used = static_cast<int>(strlen(label));
  console_.console_write(label, static_cast<size_t>(used));
  used += write_text(name, kStatusWidth - used);
  write_repeated(' ', kStatusWidth - used);
}

void InstallationScreen::show_progress(int64_t position, int64_t length) {
  int cells = progress_cells(position, length);
  if (bar_disturbed_) {
    console_.console_goto(kBarColumn, kBarRow);
    write_repeated(kBarCell, cells);
    bar_cells_drawn_ = cells;
    bar_disturbed_ = false;
  } else if (cells > bar_cells_drawn_) {
    // The cells already shown stay as they are; only the growth is written.
    console_.console_goto(kBarColumn + bar_cells_drawn_, kBarRow);
    write_repeated(kBarCell, cells - bar_cells_drawn_);
    bar_cells_drawn_ = cells;
  }
  // Called after every chunk, so a long member shows its progress live.
  console_.console_flush_soon();
}

void InstallationScreen::begin_command_area() {
  console_.console_goto(1, kCommandRow);
  console_.console_flush();
  bar_disturbed_ = true;
}

void InstallationScreen::end_command_area() {
  console_.console_lost_cursor();
  console_.console_goto(1, kCommandAreaFirstRow);
  write_repeated(' ', kCommandAreaRows * kConsoleColumns);
}

void InstallationScreen::begin_message_screen(int listed) {
  console_.console_clear();
  int blank_rows[kConsoleMinRows];
  console_.console_blank_rows(blank_rows,
                              message_screen_blank_rows(listed, blank_rows));
  console_.console_goto(1, kCompletionRow);
}

void InstallationScreen::show_completion_screen() {
  begin_message_screen(0);
  if (const char* line = texts_.of(TextRole::CompletionLine)) {
    console_.stdout_write_text(line, strlen(line));
  } else {
    console_.stdout_write(kCompleted, sizeof kCompleted - 1);
    const char* name = texts_.of(TextRole::StartName);
    if (name != nullptr || !texts_.any()) {
      console_.stdout_write(kTypeBefore, sizeof kTypeBefore - 1);
      if (name != nullptr)
        console_.stdout_write_text(name, strlen(name));
      else
        console_.stdout_write(kStartName, sizeof kStartName - 1);
      console_.stdout_write(kTypeAfter, sizeof kTypeAfter - 1);
    }
  }
  // Elsewhere than on the screen (a log, a pipe, a terminal that cannot
  // show the screen) the message is a line like any other.
  if (!console_.stdout_on_screen()) console_.stdout_write("\n", 1);
  console_.console_goto(1, kLowerRuleRow);
}

void InstallationScreen::list_line(int row, const char* text, bool name,
                                   bool to_stdout) {
  size_t length = strlen(text);
  console_.console_goto(3, row);
  // A name is UTF-8 from the payload, shown glyph for glyph and held to
  // the row.
  if (name) {
    write_text(text, kConsoleColumns - 2);
  } else {
    console_.console_write(text, length);
  }
  if (!to_stdout) return;
  console_.stdout_write("  ", 2);
  if (name) {
    console_.stdout_write_text(text, length);
  } else {
    console_.stdout_write(text, length);
  }
  console_.stdout_write("\n", 1);
}

void InstallationScreen::show_incomplete_screen(
    uint32_t failed, const char (*names)[kListedNameSize],
    uint32_t unreadable_record) {
  uint32_t rows = failed < kMaxListedFailures ? failed : kMaxListedFailures;
  bool more = failed > rows;
  if (more && rows == kMaxListedFailures) --rows;
  begin_message_screen(static_cast<int>(rows) + (more ? 1 : 0));
  char line[kConsoleColumns + 1];
  TextLine message(line, sizeof line);
  message.text("Installation incomplete: ");
  if (unreadable_record != 0) {
    message.text("installer unreadable at record ")
        .number(unreadable_record)
        .text(". Run again.");
  } else {
    message.number(failed)
        .text(failed == 1 ? " file" : " files")
        .text(" could not be written. Fix, run again.");
  }
  console_.stdout_write(message.c_str(), message.length());
  // Where standard output is not the screen, the names go there as well,
  // one a line: a log or a terminal without the screen shows them too.
  bool to_stdout = !console_.stdout_on_screen();
  if (to_stdout) console_.stdout_write("\n", 1);
  for (uint32_t i = 0; i < rows; ++i)
    list_line(kCompletionRow + 1 + static_cast<int>(i), names[i], true,
              to_stdout);
  if (more) {
    TextLine(line, sizeof line).text("and ").number(failed - rows).text(
        " more");
    list_line(kCompletionRow + 1 + static_cast<int>(rows), line, false,
              to_stdout);
  }
  console_.console_goto(1, kLowerRuleRow);
}

}  // namespace velk
