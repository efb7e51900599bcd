#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace velk::test {
namespace {

int on_termprop(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    *static_cast<bool*>(user) = value->boolean != 0;
  return 1;
}

void on_terminal_reply(const char* bytes, size_t length, void* user) {
  // The child may ask the terminal something; it waits for the answer.
  int master = *static_cast<int*>(user);
  ssize_t ignored = write(master, bytes, length);
  (void)ignored;
}

std::string encode_utf8(uint32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

VTermScreenCallbacks g_callbacks = {};

// Runs `program` with `arguments` in place of this child process.
[[noreturn]] void exec_program(const std::string& program,
                               const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Runs `program` as a shell runs a job: in a process group of its own, in
// the terminal's foreground or not. Reports the job's process id on
// `report`, waits for it and ends with its status.
[[noreturn]] void run_as_job(const std::string& program,
                             const std::vector<std::string>& arguments,
                             bool foreground, int report) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (foreground) {
      sigset_t ttou, previous;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &previous);
      tcsetpgrp(STDIN_FILENO, getpid());
      sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    exec_program(program, arguments);
  }
  setpgid(pid, pid);
  ssize_t ignored = write(report, &pid, sizeof pid);
  (void)ignored;
  close(report);
  int status;
  // Stops in the foreground are the test's to see and end.
  int options = foreground ? 0 : WUNTRACED;
  while (waitpid(pid, &status, options) < 0) {
  }
  if (WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
    _exit(200);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The state letter of a process ('T' when stopped), 0 when it is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return 0;
  return text[name_end + 2];
}

}  // namespace

PtySession::PtySession(const PtyOptions& options)
    : rows_(options.rows), columns_(options.columns) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  g_callbacks.settermprop = on_termprop;
  vterm_screen_set_callbacks(screen_, &g_callbacks, &cursor_visible_);
  vterm_output_set_callback(vterm_, on_terminal_reply, &master_);
  vterm_screen_reset(screen_, 1);

  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    close(report[0]);
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : options.environment) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    if (options.user && (setgroups(0, nullptr) != 0 ||
                         setgid(options.user->second) != 0 ||
                         setuid(options.user->first) != 0))
      _exit(126);
    if (options.output_stopped) tcflow(STDOUT_FILENO, TCOOFF);
    if (options.job != PtyOptions::Job::Leader)
      run_as_job(options.program, options.arguments,
                 options.job == PtyOptions::Job::Foreground, report[1]);
    close(report[1]);
    exec_program(options.program, options.arguments);
  }
  child_ = pid;
  program_ = pid;
  close(report[1]);
  if (options.job != PtyOptions::Job::Leader &&
      read(report[0], &program_, sizeof program_) != sizeof program_)
    throw std::runtime_error("the job did not start");
  close(report[0]);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The test holds the terminal open as well. Keys typed and not read are
  // then still there after the program's end (pending_input), and the
  // terminal never reports its end early: a read may report it while the
  // program's last bytes are still on their way to it, and they would be
  // lost. What the program wrote is all in once it has been quiet a moment.
  held_terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (program_ != child_ && program_ > 0) kill(program_, SIGKILL);
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (held_terminal_ >= 0) close(held_terminal_);
  if (master_ >= 0) close(master_);
  vterm_free(vterm_);
}

bool PtySession::pump(std::chrono::milliseconds wait) {
  if (closed_) return false;
  struct pollfd poll_fd = {master_, POLLIN, 0};
  if (poll(&poll_fd, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) {
      output_.append(buffer, static_cast<size_t>(got));
      vterm_input_write(vterm_, buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EAGAIN) return true;
    if (got < 0 && errno == EINTR) continue;
    closed_ = true;  // EOF or EIO: the child's side is gone
    return false;
  }
}

bool PtySession::wait_for_text(const std::string& text,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen_text().find(text) != std::string::npos) return true;
    if (!pump(std::chrono::milliseconds(20)) &&
        screen_text().find(text) == std::string::npos)
      return false;
  }
  return screen_text().find(text) != std::string::npos;
}

void PtySession::settle(std::chrono::milliseconds quiet) {
  for (;;) {
    size_t before = output_.size();
    if (!pump(quiet) || output_.size() == before) return;
  }
}

void PtySession::send(const std::string& bytes) {
  ssize_t ignored = write(master_, bytes.data(), bytes.size());
  (void)ignored;
}

void PtySession::hang_up() {
  close(master_);
  master_ = -1;
  closed_ = true;
}

void PtySession::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::stop_output() { control_output(TCOOFF); }

void PtySession::resume_output() { control_output(TCOON); }

void PtySession::control_output(int action) {
  int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (terminal < 0 || tcflow(terminal, action) != 0)
    throw std::runtime_error("cannot stop or resume the terminal's output");
  close(terminal);
}

void PtySession::signal_group(int signal_number) {
  kill(-program_, signal_number);
}

bool PtySession::echo_on() const {
  // On Linux the master side reads the terminal's (the slave's) modes.
  struct termios modes;
  if (tcgetattr(master_, &modes) != 0)
    throw std::runtime_error("cannot read the terminal's modes");
  return (modes.c_lflag & ECHO) != 0;
}

bool PtySession::wait_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(std::chrono::milliseconds(5));
  }
  return true;
}

bool PtySession::wait_for_echo(bool on, std::chrono::milliseconds timeout) {
  return wait_until([&] { return echo_on() == on; }, timeout);
}

bool PtySession::wait_for_stop(std::chrono::milliseconds timeout) {
  return wait_until([&] { return process_state(program_) == 'T'; }, timeout);
}

int PtySession::unread_input() const {
  if (held_terminal_ < 0)
    throw std::runtime_error("the terminal could not be held open");
  int count = 0;
  ioctl(held_terminal_, FIONREAD, &count);
  return count;
}

bool PtySession::handling_signal(int signal_number) const {
  std::ifstream status("/proc/" + std::to_string(program_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
    return (blocked >> (signal_number - 1) & 1) != 0;
  }
  return false;
}

std::string PtySession::pending_input() {
  if (held_terminal_ < 0)
    throw std::runtime_error("the terminal could not be held open");
  std::string typed;
  char buffer[256];
  ssize_t got;
  while ((got = read(held_terminal_, buffer, sizeof buffer)) > 0)
    typed.append(buffer, static_cast<size_t>(got));
  return typed;
}

int PtySession::wait_for_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = -1;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    bool open = pump(std::chrono::milliseconds(20));
    if (!exited && waitpid(child_, &status, WNOHANG) == child_) {
      exited = true;
      child_ = -1;
    }
    // Keep reading after the exit until the terminal reports the end, or
    // the last bytes are lost. A terminal the test holds open never ends:
    // there, what the program wrote is in once it has been quiet a moment.
    if (exited && held_terminal_ >= 0) {
      settle();
      return status;
    }
    if (exited && !open) return status;
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (exited) return status;
  throw std::runtime_error("the program did not end in time");
}

std::string PtySession::row(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
    // The second column of a wide character holds no character of its own.
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    // Combining marks ride on the cell of the character they mark.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      text += encode_utf8(cell.chars[i]);
  }
  return text;
}

std::string PtySession::screen_text() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) text += row(r) + "\n";
  return text;
}

ScreenPos PtySession::cursor() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.col + 1, position.row + 1};
}

DetachedResult run_detached(
    const std::string& program, const std::string& directory,
    const std::map<std::string, std::string>& environment,
    const std::vector<std::string>& arguments) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal from here on
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment)
      setenv(name.c_str(), value.c_str(), 1);
    exec_program(program, arguments);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  DetachedResult result{};
  auto drain = [](int fd, std::string* into) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      into->append(buffer, static_cast<size_t>(got));
    close(fd);
  };
  std::thread err_reader(drain, err_pipe[0], &result.err);
  drain(out_pipe[0], &result.out);
  err_reader.join();
  waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace velk::test
