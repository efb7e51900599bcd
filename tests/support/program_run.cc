/*
 * Runs a program as a child with no terminal and collects what it writes to standard output and
 * standard error. run_program creates two pipes and forks; the child starts its own session, takes
 * /dev/null as standard input and runs the program. The parent polls both pipes until they close,
 * killing the whole process group at kill_after or at the time limit, then reaps the child with
 * waitpid. The other helpers use run_program: have_program runs a shell's command -v, and run_as
 * puts a privilege drop into the child's in_child hook.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace velk::test {
namespace {

using Clock = std::chrono::steady_clock;

// Exits with 126 when the directory cannot be entered, 125 when in_child refuses and 127 when exec
// fails.
[[noreturn]] void start_child(const ProgramRun& run, int out, int err) {
  setsid();  // no controlling terminal; one group to kill
  int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (chdir(run.directory.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : run.environment)
    setenv(name.c_str(), value.c_str(), 1);
  // Runs after chdir and the environment are set, so run_as's privilege drop comes after the
  // directory change.
  if (run.in_child && !run.in_child()) _exit(125);
  std::vector<char*> arguments;
  for (const std::string& argument : run.arguments)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  execvp(arguments[0], arguments.data());
  _exit(127);
}

// Reads both pipes until they close, the time is up or the kill is due.
void drain(int out, int err, ProgramResult* result, pid_t child,
           const ProgramRun& run) {
  Clock::time_point start = Clock::now();
  Clock::time_point limit = start + run.time_limit;
  // A kill_after of zero means no early kill, only the time limit.
  bool kill_due = run.kill_after.count() > 0;
  Clock::time_point kill_at = start + run.kill_after;
  struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* into[2] = {&result->out, &result->err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    Clock::time_point now = Clock::now();
    if (kill_due && now >= kill_at) {
      kill(-child, SIGKILL);
      kill_due = false;
    }
    if (now >= limit) {
      kill(-child, SIGKILL);
      result->timed_out = true;
      break;
    }
    Clock::time_point wake = kill_due ? std::min(limit, kill_at) : limit;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        wake - now);
    // The cast rounds down, so 0.4 ms left becomes 0; the extra millisecond keeps poll from
    // returning early and spinning until the deadline.
    int ready = poll(fds, 2, static_cast<int>(wait.count()) + 1);
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A slot set to -1 is ignored by poll. A read of 0 at end of file, or a failed read, retires
      // that pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
      } else {
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  // Closed before the fork, so neither process keeps a reading end and the child's writes to
  // standard output fail.
  if (run.stdout_closed) close(out[0]);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (!run.stdout_closed) close(out[0]);
    close(err[0]);
    start_child(run, out[1], err[1]);
  }
  // The parent drops its writing ends so that end of file arrives once the child and its
  // descendants close theirs.
  close(out[1]);
  close(err[1]);
  ProgramResult result;
  if (run.stdout_closed) {
    // Only standard error to read; a pipe that is always empty stands in.
    int empty[2];
    if (pipe(empty) != 0) throw std::runtime_error("pipe");
    close(empty[1]);
    drain(empty[0], err[0], &result, child, run);
    close(empty[0]);
  } else {
    drain(out[0], err[0], &result, child, run);
    close(out[0]);
  }
  close(err[0]);
  if (result.timed_out) kill(-child, SIGKILL);
  waitpid(child, &result.status, 0);
  return result;
}

bool exited_with(const ProgramResult& result, int status) {
  return WIFEXITED(result.status) && WEXITSTATUS(result.status) == status;
}

ProgramResult run_setup(const std::filesystem::path& dir) {
  ProgramRun run;
  run.arguments = {(dir / "SETUP").string()};
  run.directory = dir.string();
  return run_program(run);
}

bool have_program(const std::string& program) {
  ProgramRun run;
  run.arguments = {"sh", "-c", "command -v " + program};
  run.directory = std::filesystem::temp_directory_path().string();
  return exited_with(run_program(run), 0);
}

std::optional<User> unprivileged_user() {
  if (geteuid() != 0) return User{geteuid(), getegid()};
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return User{nobody->pw_uid, nobody->pw_gid};
}

void run_as(ProgramRun* run, User user) {
  if (geteuid() != 0) return;
  // Groups and gid go first, because after setuid to a non-root user they can no longer be
  // changed.
  run->in_child = [user] {
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 &&
           setuid(user.uid) == 0;
  };
}

std::string why_no_strace() {
#ifdef __SANITIZE_ADDRESS__
  return "the leak checker of a sanitized installer cannot run under strace";
#endif
  if (!have_program("strace"))
    return "strace is not installed (scripts/install-deps)";
  return "";
}

}  // namespace velk::test
