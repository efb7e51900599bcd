// Runs the installer in-process on the in-memory file system and console:
// the installer file is "SETUP.EXE" in the directory it installs into.
#pragma once

#include <string>

#include "installer/installer.h"
#include "tests/support/memory_console.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/recording.h"
#include "tests/support/test_files.h"

namespace velk::test {

class InstallerRun {
 public:
  // Puts the installer in place and runs it.
  int run(InstallerImage& image) {
    const std::vector<unsigned char>& bytes = image.finish();
    files.write(files.archive_path, std::string(bytes.begin(), bytes.end()));
    return run_saved();
  }
  // Runs the installer already in place.
  int run_saved() {
    Platform platform{console, files, processes};
    return run_installer(platform, files.archive_path.c_str());
  }
  bool installer_kept() const { return files.exists(files.archive_path); }

  MemoryConsole console;
  MemoryFileSystem files;
  RecordingProcesses processes;
};

}  // namespace velk::test
