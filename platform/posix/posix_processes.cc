#include "platform/posix/posix_processes.h"

#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/posix_names.h"

extern char** environ;

namespace velk {

int PosixProcesses::run_command(const char* command_line) {
  // Each byte of a name may take three in UTF-8.
  char line[3 * 80 + 1];
  if (!native_text_from_payload(command_line, line, sizeof line)) return -1;
  // A command may ask for input: it gets the terminal as the user has it.
  if (terminal_ != nullptr) terminal_->lend_terminal();
  int status = spawn_and_wait(line);
  if (terminal_ != nullptr) terminal_->reclaim_terminal();
  return status;
}

int PosixProcesses::spawn_and_wait(char* line) {
  char shell[] = "/bin/sh";
  char dash_c[] = "-c";
  char* arguments[] = {shell, dash_c, line, nullptr};
  pid_t child;
  if (posix_spawn(&child, shell, nullptr, nullptr, arguments, environ) != 0)
    return -1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

bool own_executable_path(const char* argument_zero, char* out,
                         size_t capacity) {
  // The kernel's name for the running file holds even when the program was
  // started through PATH or a relative path. Systems without /proc fall back
  // to argument zero.
  ssize_t length = readlink("/proc/self/exe", out, capacity - 1);
  if (length > 0) {
    out[length] = 0;
    return static_cast<size_t>(length) < capacity - 1;
  }
  size_t given = strlen(argument_zero);
  if (given >= capacity) return false;
  memcpy(out, argument_zero, given + 1);
  return true;
}

}  // namespace velk
