// The built installer, run on a pseudo-terminal and read back through a
// real terminal emulator, and run with no terminal at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "payload/format.h"
#include "screen/screen.h"
#include "tests/support/e2e.h"
#include "tests/support/memory_console.h"
#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::cp437_to_utf8;
using test::kWaitScript;
using test::stub_bytes;
using test::wait_for_command;
using test::InstallerImage;
using test::PtyOptions;
using test::PtySession;
using test::repeat;
using test::TempDir;

struct Package {
  InstallerImage image{stub_bytes()};
  int64_t position_after_files = 0;
  int64_t length = 0;

  explicit Package(bool wait_in_command) {
    auto& w = image.writer();
    w.mode(RecordKind::Overwrite);
    w.directory(".");
    w.file("README.TXT", 0, 0, test::bytes_of("read me\n"));
    w.file("BIG.DAT", 0, 0, test::pattern(3 * 12574 + 7));
    w.file("W.SH", 0, 0, test::bytes_of(kWaitScript));
    position_after_files = static_cast<int64_t>(w.offset());
    if (wait_in_command) w.execute("sh W.SH");
    w.remove("W.SH");
    length = static_cast<int64_t>(image.finish().size());
  }

  std::string save(const TempDir& dir) {
    image.save(dir / "SETUP", true);
    return (dir / "SETUP").string();
  }
};

std::string row_of(const std::string& cp437, int columns) {
  std::string row = cp437.substr(0, static_cast<size_t>(std::min(80, columns)));
  row += std::string(static_cast<size_t>(std::max(0, columns - 80)), ' ');
  return cp437_to_utf8(row);
}

std::string blank(int columns) {
  return std::string(static_cast<size_t>(columns), ' ');
}

// The layout as it stands while the command runs: every row of 80x25.
std::vector<std::string> layout_during_command(int bar_cells) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  auto put = [&rows](int row, int column, const std::string& text) {
    rows[row - 1].replace(column - 1, text.size(), text);
  };
  put(1, 11, "VelkBBS-OS/2 v2.35 - bulletin board for text-mode consoles");
  put(2, 9, "Free to install and use; provided as is, without any warranty.");
  put(3, 1, repeat(0xC4, 80));
  put(9, 30, "SOFTWARE INSTALLATION");
  put(12, 1, "\xDA" + repeat(0xC4, 78) + "\xBF");
  put(13, 1, "\xB3 0%");
  put(13, 39, "50%");
  put(13, 75, "100% \xB3");
  put(14, 1, "\xB3 " + repeat(0xDB, bar_cells) + repeat(0xB1, 76 - bar_cells) +
                 " \xB3");
  put(15, 1, "\xB3" + std::string(78, ' ') + "\xB3");
  put(16, 1, "\xC0" + repeat(0xC4, 78) + "\xD9");
  put(24, 1, repeat(0xC4, 80));
  put(25, 1, "Executing: sh W.SH");
  return rows;
}

// A terminal's size, the rows of the layout it leaves out, and where the
// completion message and the cursor (the shell's prompt) land.
struct SizeCase {
  int columns;
  int rows;
  std::vector<int> left_out;
  int message_row;
  int cursor_row;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.columns << "x" << c.rows;
}

class TerminalSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TerminalSizeTest, LayoutAndCompletionScreenStandAtTheTopLeft) {
  const SizeCase& c = GetParam();
  TempDir dir;
  Package package(true);
  PtyOptions options;
  options.program = package.save(dir);
  options.directory = dir.path().string();
  options.rows = c.rows;
  options.columns = c.columns;
  PtySession session(options);

  ASSERT_TRUE(wait_for_command(session, dir)) << session.screen_text();
  int cells = progress_cells(package.position_after_files, package.length);
  std::vector<std::string> layout = layout_during_command(cells);
  std::vector<int> shown;
  for (int row = 1; row <= 25; ++row)
    if (std::find(c.left_out.begin(), c.left_out.end(), row) ==
        c.left_out.end())
      shown.push_back(row);
  for (int row = 1; row <= c.rows; ++row) {
    std::string expected =
        row <= static_cast<int>(shown.size())
            ? row_of(layout[static_cast<size_t>(shown[row - 1] - 1)], c.columns)
            : blank(c.columns);
    EXPECT_EQ(expected, session.row(row)) << "row " << row;
  }
  EXPECT_FALSE(session.cursor_visible());

  test::write_file(dir / "GO", "");
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  std::string message =
      "Installation complete. Type VELK <\xC4\xD9 to start.";
  for (int row = 1; row <= c.rows; ++row) {
    std::string expected = row == c.message_row
                               ? row_of(message + std::string(80, ' '),
                                        c.columns)
                               : blank(c.columns);
    EXPECT_EQ(expected, session.row(row)) << "row " << row;
  }
  EXPECT_EQ((ScreenPos{1, c.cursor_row}), session.cursor());
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_FALSE(std::filesystem::exists(dir / "SETUP"));
  EXPECT_EQ(test::pattern(3 * 12574 + 7),
            test::bytes_of(test::read_file(dir / "BIG.DAT")));
}

// Rows 4 to 8 and 10 to 11 frame the heading, 17 to 23 are the command
// area. The completion screen leaves out row 25 first, then the rows
// between the message and the prompt, then those above the message.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalSizeTest,
    ::testing::Values(
        SizeCase{80, 25, {}, 12, 24}, SizeCase{132, 43, {}, 12, 24},
        SizeCase{80, 24, {8}, 12, 24},
        SizeCase{80, 18, {4, 5, 6, 7, 8, 10, 11}, 12, 18},
        SizeCase{80, 11, {4, 5, 6, 7, 8, 10, 11, 17, 18, 19, 20, 21, 22, 23},
                 10, 11}),
    [](const auto& info) {
      return std::to_string(info.param.columns) + "x" +
             std::to_string(info.param.rows);
    });

// A terminal that cannot place the cursor, or is too small for the layout,
// gets what a log would: plain lines, not one escape sequence.
struct PlainCase {
  const char* term;  // "" for none at all
  int columns;
  int rows;
};

void PrintTo(const PlainCase& c, std::ostream* out) {
  *out << "TERM=" << c.term << " " << c.columns << "x" << c.rows;
}

class PlainTerminalTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainTerminalTest, GetsPlainLinesAndNoEscapes) {
  const PlainCase& c = GetParam();
  TempDir dir;
  InstallerImage image{stub_bytes()};
  image.writer().directory(".");
  image.writer().execute("echo patched");
  image.writer().directory("NO\\SUB");  // its parent is missing
  image.writer().file("LOST.DAT", 0, 0, test::bytes_of("lost"));
  image.save(dir / "SETUP", true);
  PtyOptions options = test::setup_options(dir);
  options.environment["TERM"] = c.term;
  options.columns = c.columns;
  options.rows = c.rows;
  PtySession session(options);
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  std::string message =
      "Installation incomplete: 1 file could not be written. Fix, run again.";
  EXPECT_EQ("patched\r\n" + message + "\r\n  LOST.DAT\r\n",
            session.output());
  // Below the last line; a narrow terminal wrapped the message.
  int message_rows = (static_cast<int>(message.size()) + c.columns - 1) /
                     c.columns;
  EXPECT_EQ((ScreenPos{1, 3 + message_rows}), session.cursor());
  EXPECT_TRUE(session.echo_on());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PlainTerminalTest,
    ::testing::Values(PlainCase{"dumb", 80, 25}, PlainCase{"unknown", 80, 25},
                      PlainCase{"", 80, 25}, PlainCase{"xterm", 80, 10},
                      PlainCase{"xterm", 79, 25}, PlainCase{"xterm", 60, 20}),
    [](const auto& info) {
      std::string term = info.param.term[0] != 0 ? info.param.term : "none";
      return term + "_" + std::to_string(info.param.columns) + "x" +
             std::to_string(info.param.rows);
    });

TEST(EndToEndTest, BarAndStatusReachTheTerminalOnlyWhenTheyChange) {
  TempDir dir;
  InstallerImage image{stub_bytes()};
  image.writer().directory(".");
  for (int i = 0; i < 50; ++i)
    image.writer().file("F" + std::to_string(i), 0, 0, test::bytes_of("x"));
  image.save(dir / "SETUP", true);
  PtyOptions options;
  options.program = (dir / "SETUP").string();
  options.directory = dir.path().string();
  PtySession session(options);
  ASSERT_EQ(0, WEXITSTATUS(session.wait_for_exit()));
  // The layout, then about a status line a record: far under 200 bytes each.
  EXPECT_LT(session.output().size(), 6000u + 51 * 200u);
}

TEST(EndToEndTest, RunsToTheEndWithNoTerminal) {
  TempDir dir;
  Package package(false);
  std::string program = package.save(dir);
  test::DetachedResult result = test::run_detached(program, dir.path());
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(0, WEXITSTATUS(result.status));
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0u, result.out.find("Installation complete. Type VELK <"))
      << result.out;
  EXPECT_EQ("read me\n", test::read_file(dir / "README.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "W.SH"));
  EXPECT_FALSE(std::filesystem::exists(dir / "SETUP"));
}

// Without a terminal, standard output is a log: whole lines, and the names
// of the files that failed.
TEST(EndToEndTest, WithNoTerminalTheMessagesAreLinesWithTheFailedNames) {
  struct Case {
    int failing;
    int status;
    std::string out;
  } cases[] = {
      {0, 0, "Installation complete. Type VELK <\u2500\u2518 to start.\n"},
      {2, 1,
       "Installation incomplete: 2 files could not be written. Fix, run "
       "again.\n  F0.DAT\n  F1.DAT\n"},
      {12, 1,
       "Installation incomplete: 12 files could not be written. Fix, run "
       "again.\n  F0.DAT\n  F1.DAT\n  F2.DAT\n  F3.DAT\n  F4.DAT\n  F5.DAT\n"
       "  F6.DAT\n  F7.DAT\n  F8.DAT\n  F9.DAT\n  and 2 more\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    InstallerImage image{stub_bytes()};
    image.writer().directory(".");
    image.writer().file("README.TXT", 0, 0, test::bytes_of("read me\n"));
    image.writer().directory("NO\\SUB");  // its parent is missing
    for (int i = 0; i < c.failing; ++i)
      image.writer().file("F" + std::to_string(i) + ".DAT", 0, 0,
                          test::bytes_of("lost"));
    image.save(dir / "SETUP", true);
    test::DetachedResult result = test::run_detached(
        (dir / "SETUP").string(), dir.path(), {{"LANG", "C.UTF-8"}});
    ASSERT_TRUE(WIFEXITED(result.status)) << c.failing;
    EXPECT_EQ(c.status, WEXITSTATUS(result.status)) << c.failing;
    EXPECT_EQ(c.out, result.out) << c.failing;
    EXPECT_EQ("", result.err) << c.failing;
  }
}

// The installer carries its own C library, and with it its own reading of
// TZ: a stored date is the local time of that zone, in summer and in winter,
// as the system's C library reads it too.
TEST(EndToEndTest, StoredDatesAreLocalTimeInTheZoneTzNames) {
  const char* const zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0",
                               "CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30"};
  uint16_t summer_date, summer_time, winter_date, winter_time;
  pack_stamp({2003, 7, 14, 9, 30, 40}, &summer_date, &summer_time);
  pack_stamp({2011, 1, 2, 3, 4, 6}, &winter_date, &winter_time);
  for (const char* tz : zones) {
    test::ScopedTimeZone zone(tz);
    TempDir dir;
    InstallerImage image{stub_bytes()};
    image.writer().file("SUMMER.TXT", summer_date, summer_time,
                        test::bytes_of("s"));
    image.writer().file("WINTER.TXT", winter_date, winter_time,
                        test::bytes_of("w"));
    image.save(dir / "SETUP", true);
    test::DetachedResult result =
        test::run_detached((dir / "SETUP").string(), dir.path());
    ASSERT_TRUE(WIFEXITED(result.status)) << tz;
    EXPECT_EQ(0, WEXITSTATUS(result.status)) << tz;
    EXPECT_EQ(test::local_epoch(tz, 2003, 7, 14, 9, 30, 40),
              test::modification_time(dir / "SUMMER.TXT"))
        << tz;
    EXPECT_EQ(test::local_epoch(tz, 2011, 1, 2, 3, 4, 6),
              test::modification_time(dir / "WINTER.TXT"))
        << tz;
  }
}

TEST(EndToEndTest, DamagedInstallerIsRefusedWithStatusTwo) {
  TempDir dir;
  Package package(false);
  std::vector<unsigned char> bytes = package.image.finish();
  bytes.resize(bytes.size() - 30);
  bytes.insert(bytes.end(), bytes.end() - 4, bytes.end());  // a trailer again
  test::write_bytes(dir / "SETUP", bytes);
  std::filesystem::permissions(dir / "SETUP",
                               std::filesystem::perms::owner_all);
  PtyOptions options;
  options.program = (dir / "SETUP").string();
  options.directory = dir.path().string();
  PtySession session(options);
  int status = session.wait_for_exit();
  EXPECT_EQ(2, WEXITSTATUS(status));
  EXPECT_EQ(0u, session.row(1).find("velk-install: this installer is damaged"))
      << session.screen_text();
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(std::filesystem::exists(dir / "SETUP"));
  EXPECT_FALSE(std::filesystem::exists(dir / "README.TXT"));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Holds the installer at a command whose status line shows `name` first.
struct HeldRun {
  TempDir dir;
  std::unique_ptr<PtySession> session;

  HeldRun(const std::string& shown_name, const char* lang) {
    InstallerImage image{stub_bytes()};
    image.writer().directory(".");
    image.writer().file("W.SH", 0, 0, test::bytes_of(kWaitScript));
    image.writer().file(shown_name, 0, 0, test::bytes_of("x"));
    image.writer().execute("sh W.SH");
    image.save(dir / "SETUP", true);
    PtyOptions options;
    options.program = (dir / "SETUP").string();
    options.directory = dir.path().string();
    options.environment["LANG"] = lang;
    options.environment["LC_ALL"] = lang;
    options.environment["LC_CTYPE"] = lang;
    session = std::make_unique<PtySession>(options);
  }
};

TEST(EndToEndTest, NamesFromThePayloadNeverReachTheTerminalAsControls) {
  HeldRun run("\x1b[2J\x07\x9b", "C.UTF-8");
  ASSERT_TRUE(wait_for_command(*run.session, run.dir));
  // The screen was not cleared by the name, and no bell or CSI went out.
  EXPECT_EQ(0u, run.session->row(9).find(std::string(29, ' ') +
                                         "SOFTWARE INSTALLATION"));
  EXPECT_EQ(std::string::npos, run.session->output().find("\x1b[2J\x07"));
  EXPECT_EQ(std::string::npos, run.session->output().find('\a'));
  test::write_file(run.dir / "GO", "");
  EXPECT_EQ(0, WEXITSTATUS(run.session->wait_for_exit()));
  EXPECT_TRUE(std::filesystem::exists(run.dir / "\x1b[2J\x07\u00A2"));
}

// A locale that is not UTF-8, or none named at all (LANG, LC_ALL and
// LC_CTYPE empty), whatever the C library's own default.
class TerminalWithoutUtf8 : public testing::TestWithParam<const char*> {};

TEST_P(TerminalWithoutUtf8, GetsAsciiStandIns) {
  HeldRun run("A.TXT", GetParam());
  ASSERT_TRUE(wait_for_command(*run.session, run.dir));
  EXPECT_EQ(std::string(80, '-'), run.session->row(3));
  EXPECT_EQ("+" + std::string(78, '-') + "+", run.session->row(12));
  // The bar (#) then the rest of the track (.) inside the frame.
  std::string bar_row = run.session->row(14);
  EXPECT_EQ("| ", bar_row.substr(0, 2));
  EXPECT_EQ(" |", bar_row.substr(78, 2));
  std::string track = bar_row.substr(2, 76);
  size_t bar_end = track.find_first_not_of('#');
  EXPECT_GT(bar_end, 0u);
  if (bar_end != std::string::npos) {
    EXPECT_EQ(std::string(76 - bar_end, '.'), track.substr(bar_end));
  }
  for (unsigned char byte : run.session->output())
    EXPECT_LT(byte, 0x80) << "a byte that is not ASCII";
  test::write_file(run.dir / "GO", "");
  EXPECT_EQ(0, WEXITSTATUS(run.session->wait_for_exit()));
}

INSTANTIATE_TEST_SUITE_P(EndToEndTest, TerminalWithoutUtf8,
                         testing::Values("C", "POSIX", "", "en_US.ISO-8859-1",
                                         "de_DE@euro", "en_US"));

// A locale whose codeset is UTF-8, however it is spelled, gets the box
// glyphs themselves.
class TerminalWithUtf8 : public testing::TestWithParam<const char*> {};

TEST_P(TerminalWithUtf8, GetsTheBoxGlyphs) {
  HeldRun run("A.TXT", GetParam());
  ASSERT_TRUE(wait_for_command(*run.session, run.dir));
  EXPECT_NE(std::string::npos,
            run.session->output().find("\u2500\u2500\u2500"));
  test::write_file(run.dir / "GO", "");
  EXPECT_EQ(0, WEXITSTATUS(run.session->wait_for_exit()));
}

INSTANTIATE_TEST_SUITE_P(EndToEndTest, TerminalWithUtf8,
                         testing::Values("C.UTF-8", "en_US.utf8",
                                         "de_DE.UTF-8@euro"));

}  // namespace
}  // namespace velk
