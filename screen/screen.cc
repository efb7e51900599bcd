#include "screen/screen.h"

#include <stdio.h>
#include <string.h>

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
// The three bytes after "VELK " draw an Enter key.
constexpr char kCompletionMessage[] =
    "Installation complete. Type VELK \x3C\xC4\xD9 to start.";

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

void InstallationScreen::draw_installation_screen() {
  console_.console_clear();
  char line[kConsoleColumns + 3];
  int length = snprintf(line, sizeof line, "%10sVelkBBS-OS/2 v%s - %s\r\n", "",
                        kVersionText, kPackageDescription);
  console_.console_write(line, static_cast<size_t>(length));
  length = snprintf(line, sizeof line, "%8s%s\r\n", "", kMakersNotice);
  console_.console_write(line, static_cast<size_t>(length));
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

void InstallationScreen::status_line(const char* text) {
  char line[kStatusWidth + 1];
  snprintf(line, sizeof line, "%-78.78s", text);
  console_.console_goto(1, kStatusRow);
  console_.console_write_glyphs(line, kStatusWidth);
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

void InstallationScreen::show_completion_screen() {
  console_.console_clear();
  console_.console_goto(1, kCompletionRow);
  console_.stdout_write(kCompletionMessage, sizeof kCompletionMessage - 1);
  console_.console_goto(1, kLowerRuleRow);
}

void InstallationScreen::show_incomplete_screen(uint32_t failed,
                                                const char (*names)[16],
                                                uint32_t unreadable_record) {
  console_.console_clear();
  console_.console_goto(1, kCompletionRow);
  char line[kConsoleColumns + 1];
  int length =
      unreadable_record != 0
          ? snprintf(line, sizeof line,
                     "Installation incomplete: installer unreadable at record "
                     "%lu. Run again.",
                     static_cast<unsigned long>(unreadable_record))
          : snprintf(line, sizeof line,
                     "Installation incomplete: %lu file%s could not be "
                     "written. Fix, run again.",
                     static_cast<unsigned long>(failed),
                     failed == 1 ? "" : "s");
  if (length > kConsoleColumns) length = kConsoleColumns;
  console_.stdout_write(line, static_cast<size_t>(length));
  uint32_t rows = failed < kMaxListedFailures ? failed : kMaxListedFailures;
  bool more = failed > rows;
  if (more && rows == kMaxListedFailures) --rows;
  for (uint32_t i = 0; i < rows; ++i) {
    console_.console_goto(3, kCompletionRow + 1 + static_cast<int>(i));
    console_.console_write_glyphs(names[i], strlen(names[i]));
  }
  if (more) {
    length = snprintf(line, sizeof line, "and %lu more",
                      static_cast<unsigned long>(failed - rows));
    console_.console_goto(3, kCompletionRow + 1 + static_cast<int>(rows));
    console_.console_write(line, static_cast<size_t>(length));
  }
  console_.console_goto(1, kLowerRuleRow);
}

}  // namespace velk
