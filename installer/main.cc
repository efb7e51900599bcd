// velk-install: the installer stub. The package is appended behind this
// program; run in a directory, it installs the package there.
#include <stdlib.h>

#include "installer/installer.h"
#include "installer/stub_decoders.h"
#include "installer/stub_programs.h"
// The system's classes, from the folder of platform/ the build chose.
#include "native_platform.h"

// The stub links against the C library alone; an abstract call that slipped
// through would otherwise pull in the C++ runtime.
extern "C" void __cxa_pure_virtual() { abort(); }

int main() {
  static char own_path[velk::kOwnPathSize];
  if (!velk::own_executable_path(own_path, sizeof own_path))
    return velk::kExitOwnFileUnreadable & 0xFF;
  velk::ignore_broken_pipe_signal();
  velk::NativeConsole console;
  velk::NativeFileSystem files;
  velk::NativeProcesses processes(&console);
  velk::Platform platform{console, files, processes};
  return velk::run_installer(platform, own_path, velk::stub_decoders(),
                             velk::stub_signed_program_reader());
}
