// Runs a program on a pseudo-terminal and reads its screen back through a
// real terminal emulator (libvterm).
#pragma once

#include <sys/types.h>

#include <chrono>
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
  // Feeds the emulator until the child has exited and its last output is in.
  // Returns the wait status.
  int wait_for_exit(std::chrono::milliseconds timeout =
                        std::chrono::seconds(60));

  // Row `row` (from 1) as UTF-8, all columns of the terminal.
  std::string row(int row) const;
  std::string screen_text() const;  // every row, one per line
  ScreenPos cursor() const;         // from (1, 1)
  bool cursor_visible() const { return cursor_visible_; }
  // Every byte the program sent to the terminal.
  const std::string& output() const { return output_; }

 private:
  // Reads what the child wrote; false once the terminal has closed.
  bool pump(std::chrono::milliseconds wait);

  int master_ = -1;
  int child_ = -1;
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
DetachedResult run_detached(const std::string& program,
                            const std::string& directory,
                            const std::vector<std::string>& arguments = {});

}  // namespace velk::test
