// Runs the installer in-process in a temporary directory, on the real file
// system (through a recording layer) and the in-memory console.
#pragma once

#include <string>

#include "installer/installer.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/memory_console.h"
#include "tests/support/recording.h"
#include "tests/support/test_files.h"

namespace velk::test {

class InstallerRun {
 public:
  InstallerRun() = default;

  // Saves the installer as "SETUP.EXE" in the directory and runs it there.
  int run(InstallerImage& image) {
    image.save(dir / "SETUP.EXE");
    return run_saved();
  }
  int run_saved() { return run_saved_in(dir.path()); }
  // Runs the installer saved in `dir` with `install_dir` as the current
  // directory.
  int run_saved_in(const std::filesystem::path& install_dir) {
    std::string own_path = (dir / "SETUP.EXE").string();
    files.archive_path = own_path;
    ScopedChdir inside(install_dir);
    Platform platform{console, files, processes};
    char* arguments[] = {own_path.data(), nullptr};
    return run_installer(platform, 1, arguments);
  }
  bool installer_kept() const {
    return std::filesystem::exists(dir / "SETUP.EXE");
  }

  TempDir dir;
  MemoryConsole console;
  PosixFileSystem real_files;
  RecordingFileSystem files{real_files};
  RecordingProcesses processes;
};

}  // namespace velk::test
