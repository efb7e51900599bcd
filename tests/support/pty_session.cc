#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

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
  pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.environment)
      setenv(name.c_str(), value.c_str(), 1);
    setenv("TERM", "xterm", 1);
    if (options.user && (setgroups(0, nullptr) != 0 ||
                         setgid(options.user->second) != 0 ||
                         setuid(options.user->first) != 0))
      _exit(126);
    exec_program(options.program, options.arguments);
  }
  child_ = pid;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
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
    // the last bytes are lost.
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
    uint32_t code_point = cell.chars[0] == 0 ? ' ' : cell.chars[0];
    text += encode_utf8(code_point);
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

DetachedResult run_detached(const std::string& program,
                            const std::string& directory,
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
