// velk-install: the installer stub. The package is appended behind this
// program; run in a directory, it installs the package there.
#include <stdlib.h>

#include "installer/installer.h"
// The system's classes, from the folder of platform/ the build chose.
#include "native_platform.h"

// The stub links against the C library alone; an abstract call that slipped
// through would otherwise pull in the C++ runtime.
extern "C" void __cxa_pure_virtual() { abort(); }

int main(int argc, char** argv) {
  static char own_path[velk::kOwnPathSize];
  if (argc < 1 ||
      !velk::own_executable_path(argv[0], own_path, sizeof own_path))
    return velk::kExitOwnFileUnreadable & 0xFF;
  velk::NativeConsole console;
  velk::NativeFileSystem files;
  velk::NativeProcesses processes;
  velk::Platform platform{console, files, processes};
  return velk::run_installer(platform, own_path);
}
