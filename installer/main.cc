// velk-install: the installer stub. The package is appended behind this
// program; run in a directory, it installs the package there.
#include <limits.h>
#include <stdlib.h>

#include "installer/installer.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_processes.h"

// The stub links against the C library alone; an abstract call that slipped
// through would otherwise pull in the C++ runtime.
extern "C" void __cxa_pure_virtual() { abort(); }

int main() {
  static char own_path[PATH_MAX];
  if (!velk::own_executable_path(own_path, sizeof own_path))
    return velk::kExitOwnFileUnreadable & 0xFF;
  velk::ignore_broken_pipe_signal();
  velk::PosixConsole console;
  velk::PosixFileSystem files;
  velk::PosixProcesses processes(&console);
  velk::Platform platform{console, files, processes};
  return velk::run_installer(platform, own_path);
}
