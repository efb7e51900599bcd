// The built installer and the terminal it runs on, beyond what it draws:
// echo and keys typed during a run, Ctrl-C, Ctrl-Z and a resize, and a run
// in the background.
//
// Several tests hold the installer's output back, as Ctrl-S does: the
// installer then waits in a write with its screen up and echo off, for as
// long as the test needs to type or look.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "payload/format.h"
#include "tests/support/e2e.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtyOptions;
using test::PtySession;
using test::TempDir;

constexpr char kCtrlC[] = "\x03";
constexpr char kCtrlZ[] = "\x1a";
const std::string kInterrupted =
    "Installation interrupted. The installer was kept and can be run again.";
// A second command to hold the installer at.
constexpr char kSecondWaitScript[] =
    ": > HERE2; while [ ! -f GO2 ]; do sleep 0.02; done\n";

// README.TXT, then a command that waits for GO, then `after` records.
struct HeldPackage {
  TempDir dir;
  InstallerImage image{test::stub_bytes()};

  explicit HeldPackage(bool second_command = false) {
    auto& w = image.writer();
    w.directory(".");
    w.file("README.TXT", 0, 0, test::bytes_of("read me\n"));
    w.file("W.SH", 0, 0, test::bytes_of(test::kWaitScript));
    w.file("W2.SH", 0, 0, test::bytes_of(kSecondWaitScript));
    w.execute("sh W.SH");
    if (second_command) w.execute("sh W2.SH");
    w.file("LATER.TXT", 0, 0, test::bytes_of("later"));
    image.save(dir / "SETUP", true);
  }

  PtyOptions options(int rows = 25) const {
    PtyOptions options = test::setup_options(dir);
    options.rows = rows;
    return options;
  }
};

std::string padded(const std::string& text, size_t width = 80) {
  return text + std::string(width - text.size(), ' ');
}

// The title, the heading, the frame and the status line of an 80-column
// layout each on the row given, so a redraw of the whole screen shows.
void expect_layout_rows(const PtySession& session, int heading_row,
                        int frame_row, int status_row,
                        const std::string& status) {
  EXPECT_EQ(0u, session.row(1).find(std::string(10, ' ') + "VelkBBS-OS/2"))
      << session.screen_text();
  EXPECT_EQ(padded(std::string(29, ' ') + "SOFTWARE INSTALLATION"),
            session.row(heading_row))
      << session.screen_text();
  EXPECT_EQ(0u, session.row(frame_row).find("\u250C\u2500\u2500"));
  EXPECT_EQ(0u, session.row(status_row - 1).find("\u2500\u2500\u2500"));
  EXPECT_EQ(padded(status), session.row(status_row));
}

TEST(TerminalTest, TypedKeysNeitherShowNorReachACommandOrTheShell) {
  HeldPackage package;
  PtyOptions options = package.options();
  options.output_stopped = true;
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_echo(false));
  session.send("hello typed\r");
  // Taken in by the terminal while echo is off, not on their way still.
  ASSERT_TRUE(session.wait_until([&] { return session.unread_input() > 0; }));
  session.resume_output();

  ASSERT_TRUE(test::wait_for_command(session, package.dir));
  EXPECT_EQ(std::string::npos, session.output().find("hello"));
  // The command gets the terminal as the user had it, with nothing typed
  // unseen left for it to take as an answer.
  EXPECT_TRUE(session.echo_on());
  EXPECT_EQ("", session.pending_input());
  session.send("for the command\r");
  session.settle();
  EXPECT_NE(std::string::npos, session.output().find("for the command"));

  test::write_file(package.dir / "GO", "");
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(0u, session.row(12).find("Installation complete."));
  // Echo as before, and nothing typed during the run left for the shell.
  EXPECT_TRUE(session.echo_on());
  EXPECT_EQ("", session.pending_input());
}

struct InterruptCase {
  int rows;
  bool in_command;  // else while the installer has echo off
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
  *out << "80x" << c.rows << (c.in_command ? " in a command" : "");
}

class InterruptTest : public ::testing::TestWithParam<InterruptCase> {};

// One line below the layout says what happened; the prompt comes after it.
TEST_P(InterruptTest, CtrlCLeavesOneLineBelowTheLayoutAndEchoOn) {
  const InterruptCase& c = GetParam();
  HeldPackage package;
  PtyOptions options = package.options(c.rows);
  options.output_stopped = !c.in_command;
  PtySession session(options);
  if (c.in_command) {
    ASSERT_TRUE(test::wait_for_command(session, package.dir));
    session.send(kCtrlC);
  } else {
    ASSERT_TRUE(session.wait_for_echo(false));
    session.send(kCtrlC);
    // The handler waits for the terminal to take its line; let it.
    ASSERT_TRUE(session.wait_until([&] {
      return session.handling_signal(SIGINT);
    }));
    session.resume_output();
  }
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGINT, WTERMSIG(status));
  EXPECT_EQ(padded(kInterrupted), session.row(c.rows - 1))
      << session.screen_text();
  EXPECT_EQ((ScreenPos{1, c.rows}), session.cursor());
  if (c.in_command) {
    EXPECT_EQ(padded("Executing: sh W.SH"), session.row(c.rows - 2));
  }
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(session.echo_on());
  EXPECT_TRUE(std::filesystem::exists(package.dir / "SETUP"));
  EXPECT_FALSE(std::filesystem::exists(package.dir / "LATER.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptTest,
    ::testing::Values(InterruptCase{25, true}, InterruptCase{24, true},
                      InterruptCase{25, false}, InterruptCase{24, false}),
    [](const auto& info) {
      return "80x" + std::to_string(info.param.rows) +
             (info.param.in_command ? "InACommand" : "WithEchoOff");
    });

// Ctrl-Z gives the terminal back as the user had it; fg takes it again:
// echo off at once, the whole layout drawn anew.
TEST(TerminalTest, StopAndContinueGiveBackAndRetakeTheTerminal) {
  HeldPackage package(true);
  PtyOptions options = package.options(24);
  options.job = PtyOptions::Job::Foreground;
  options.output_stopped = true;
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_echo(false));
  session.send(kCtrlZ);
  ASSERT_TRUE(session.wait_until([&] {
    return session.handling_signal(SIGTSTP);
  }));
  session.resume_output();
  ASSERT_TRUE(session.wait_for_stop());
  session.settle();
  EXPECT_TRUE(session.echo_on());
  EXPECT_TRUE(session.cursor_visible());
  session.stop_output();
  session.signal_group(SIGCONT);
  EXPECT_TRUE(session.wait_for_echo(false));
  session.resume_output();

  // Stopped in a command, the layout is left scrolled by a line; the
  // redraw comes when the command is done.
  ASSERT_TRUE(test::wait_for_command(session, package.dir));
  session.send(kCtrlZ);
  ASSERT_TRUE(session.wait_for_stop());
  session.settle();
  EXPECT_EQ((ScreenPos{1, 24}), session.cursor());
  EXPECT_EQ(padded("Executing: sh W.SH"), session.row(23));
  session.signal_group(SIGCONT);
  test::write_file(package.dir / "GO", "");
  ASSERT_TRUE(test::wait_for_command(session, package.dir, "HERE2"));
  expect_layout_rows(session, 8, 11, 24, "Executing: sh W2.SH");
  EXPECT_FALSE(session.cursor_visible());

  test::write_file(package.dir / "GO2", "");
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(session.echo_on());
}

TEST(TerminalTest, ResizedWindowGetsTheLayoutForItsSizeOrPlainLines) {
  HeldPackage package(true);
  PtySession session(package.options(25));
  ASSERT_TRUE(test::wait_for_command(session, package.dir));
  session.resize(24, 80);
  test::write_file(package.dir / "GO", "");
  ASSERT_TRUE(test::wait_for_command(session, package.dir, "HERE2"));
  expect_layout_rows(session, 8, 11, 24, "Executing: sh W2.SH");

  // Too narrow for the layout: the terminal is cleared for plain lines.
  session.resize(20, 60);
  test::write_file(package.dir / "GO2", "");
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("Installation complete. Type VELK <\u2500\u2518 to start." +
                std::string(60 - 46, ' '),
            session.row(1))
      << session.screen_text();
  for (int row = 2; row <= 20; ++row)
    EXPECT_EQ(std::string(60, ' '), session.row(row)) << "row " << row;
  EXPECT_EQ((ScreenPos{1, 2}), session.cursor());
  EXPECT_TRUE(session.cursor_visible());
}

// Only the terminal's foreground may change its modes; a run in the
// background that tried would be stopped by SIGTTOU.
TEST(TerminalTest, RunInTheBackgroundGoesToTheEndAndLeavesTheModes) {
  TempDir dir;
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("README.TXT", 0, 0, test::bytes_of("read me\n"));
  image.writer().execute("true");
  image.save(dir / "SETUP", true);
  PtyOptions options = test::setup_options(dir);
  options.job = PtyOptions::Job::Background;
  PtySession session(options);
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "200: stopped";
  EXPECT_EQ("read me\n", test::read_file(dir / "README.TXT"));
  EXPECT_TRUE(session.echo_on());
}

}  // namespace
}  // namespace velk
