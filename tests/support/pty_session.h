// Runs a program on a pseudo-terminal and reads its screen back through a
// real terminal emulator (libvterm).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_model.h"

struct VTerm;
struct VTermScreen;

namespace velk::test {

struct PtyOptions {
  std::string program;
  std::vector<std::string> arguments;  // after the program's own name
  std::string directory;  // the child's current directory
  int rows = 25;
  int columns = 80;
  // Set for the child on top of the inherited environment.
  std::map<std::string, std::string> environment{{"LANG", "C.UTF-8"}};
  // When set, the child gives up root's rights and runs as this user.
  std::optional<std::pair<uid_t, gid_t>> user;
  // How the program runs: as the terminal's session leader, or as a job
  // that a shell-like parent started in a process group of its own, in the
  // terminal's foreground (only there does Ctrl-Z stop it) or in its
  // background (as after `program &`; a stop ends it with status 200).
  enum class Job { Leader, Foreground, Background };
  Job job = Job::Leader;
  // The terminal takes no output from the start, as after Ctrl-S: the
  // program waits in its first write until resume_output.
  bool output_stopped = false;
};

class PtySession {
 public:
  explicit PtySession(const PtyOptions& options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Feeds the emulator until `text` shows on the screen or time runs out.
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds timeout =
                         std::chrono::seconds(20));
  // Feeds the emulator until the program has been quiet for `quiet`.
  void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));
  // Types bytes into the terminal.
  void send(const std::string& bytes);
  // Closes the terminal under the program, as when its window is closed.
  void hang_up();
  // Gives the terminal a new size, as when its window is resized; the
  // program is told by SIGWINCH.
  void resize(int rows, int columns);
  // The terminal stops taking output, or takes it again, as on Ctrl-S and
  // Ctrl-Q, but at once rather than when the terminal reads the key.
  void stop_output();
  void resume_output();
  // Sends a signal to the program's process group (SIGCONT, as fg does).
  void signal_group(int signal_number);
  // Whether the terminal echoes typed keys (its ECHO flag).
  bool echo_on() const;
  // Feeds the emulator until the echo flag is `on`.
  bool wait_for_echo(bool on, std::chrono::milliseconds timeout =
                                  std::chrono::seconds(20));
  // Feeds the emulator until the program has stopped (Ctrl-Z).
  bool wait_for_stop(std::chrono::milliseconds timeout =
                         std::chrono::seconds(20));
  // Typed keys that nobody has read.
  std::string pending_input();
  // How many bytes of typed lines the terminal holds for a reader (keys
  // the terminal has taken in, not still on their way).
  int unread_input() const;
  // Whether the program is running its handler of `signal_number` (a
  // handler holds its own signal back while it runs).
  bool handling_signal(int signal_number) const;
  // Feeds the emulator until `condition` holds.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout =
                      std::chrono::seconds(20));
  // Feeds the emulator until the child has exited and its last output is in.
  // Returns the wait status.
  int wait_for_exit(std::chrono::milliseconds timeout =
                        std::chrono::seconds(60));

  // Row `row` (from 1) as UTF-8, all columns of the terminal; a wide
  // character once, for both its columns.
  std::string row(int row) const;
  std::string screen_text() const;  // every row, one per line
  ScreenPos cursor() const;         // from (1, 1)
  bool cursor_visible() const { return cursor_visible_; }
  // Every byte the program sent to the terminal.
  const std::string& output() const { return output_; }

 private:
  // Reads what the child wrote; false once the terminal has closed.
  bool pump(std::chrono::milliseconds wait);
  void control_output(int action);

  int master_ = -1;
  int held_terminal_ = -1;
  int child_ = -1;
  pid_t program_ = -1;  // the child, or the job it started
  int rows_;
  int columns_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool closed_ = false;
  std::string output_;
};

// Runs a program with no controlling terminal, standard output to a pipe.
struct DetachedResult {
  int status;
  std::string out;
  std::string err;
};
DetachedResult run_detached(
    const std::string& program, const std::string& directory,
    const std::map<std::string, std::string>& environment = {},
    const std::vector<std::string>& arguments = {});

}  // namespace velk::test
