#include "platform/posix/posix_processes.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/posix_names.h"

extern char** environ;

namespace velk {
namespace {

// More program headers than any build of the installer has.
constexpr unsigned kMaxProgramHeaders = 32;

// Whether `path` names the program this process runs: its program headers
// are the ones mapped for the running program. The dynamic loader, started
// as "ld.so ./SETUP", is the running file by the kernel's account, but its
// headers are its own.
bool is_running_program(const char* path) {
  const void* mapped = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  unsigned long count = getauxval(AT_PHNUM);
  if (mapped == nullptr || count == 0 || count > kMaxProgramHeaders)
    return false;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ElfW(Ehdr) header;
  ElfW(Phdr) headers[kMaxProgramHeaders];
  size_t size = count * sizeof(ElfW(Phdr));
  bool same =
      pread(fd, &header, sizeof header, 0) ==
          static_cast<ssize_t>(sizeof header) &&
      memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_phnum == count && header.e_phentsize == sizeof(ElfW(Phdr)) &&
      pread(fd, headers, size, static_cast<off_t>(header.e_phoff)) ==
          static_cast<ssize_t>(size) &&
      memcmp(headers, mapped, size) == 0;
  close(fd);
  return same;
}

bool copy_path(const char* path, char* out, size_t capacity) {
  size_t length = strlen(path);
  if (length == 0 || length >= capacity) return false;
  memcpy(out, path, length + 1);
  return true;
}

}  // namespace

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
  // The command gets the signals' defaults that the installer changed.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  int spawned =
      posix_spawn(&child, shell, nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

void ignore_broken_pipe_signal() { signal(SIGPIPE, SIG_IGN); }

bool own_executable_path(char* out, size_t capacity) {
  // The kernel's name for the running file holds even when the program was
  // started through PATH or a relative path.
  ssize_t length = readlink("/proc/self/exe", out, capacity - 1);
  if (length > 0 && static_cast<size_t>(length) < capacity - 1) {
    out[length] = 0;
    if (is_running_program(out)) return true;
  }
  // Without /proc, or started through the dynamic loader: the name the
  // program was started by as the kernel (or the loader) has it. Argument
  // zero is no substitute: found through PATH, it names whatever file of
  // that name the current directory holds.
  const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return started != nullptr && copy_path(started, out, capacity) &&
         is_running_program(out);
}

}  // namespace velk
