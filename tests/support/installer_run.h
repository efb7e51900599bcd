// Runs the installer in-process on the in-memory file system and console:
// the installer file is "SETUP.EXE" in the directory it installs into. It
// carries zstd's decoder and zlib's inflate, with the block reader, as the
// decoder stubs do, unless told not to, and reads no PE header, as the Linux
// stubs do, unless told to.
#pragma once

#include <string>
#include <vector>

#include "installer/installer.h"
#include "payload/block_source.h"
#include "payload/deflate_decoder.h"
#include "payload/zstd_decoder.h"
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
    Decoders decoders;
    if (with_zstd) decoders.zstd = &zstd_;
    if (with_deflate) decoders.deflate = &deflate_;
    if (with_zstd || with_deflate) decoders.blocks = &blocks_;
    return run_installer(platform, files.archive_path.c_str(), decoders,
                         read_signed);
  }
  bool installer_kept() const { return files.exists(files.archive_path); }

  MemoryConsole console;
  MemoryFileSystem files;
  RecordingProcesses processes;
  bool with_zstd = true;
  bool with_deflate = true;
  // What the Windows stubs read of a signed program; none, as the Linux
  // stubs.
  SignedProgramReader read_signed = nullptr;

 private:
  std::vector<unsigned char> workspace_ =
      std::vector<unsigned char>(kZstdWorkspaceSize);
  ZstdDecoder zstd_{workspace_.data(), workspace_.size()};
  std::vector<unsigned char> deflate_workspace_ =
      std::vector<unsigned char>(kDeflateWorkspaceSize);
  DeflateDecoder deflate_{deflate_workspace_.data(),
                          deflate_workspace_.size()};
  std::vector<unsigned char> block_input_ =
      std::vector<unsigned char>(kBlockInputSize);
  std::vector<unsigned char> block_scratch_ =
      std::vector<unsigned char>(kBlockScratchSize);
  std::vector<unsigned char> block_stage_ =
      std::vector<unsigned char>(kBlockStageSize);
  BlockSource blocks_{block_input_.data(),   block_input_.size(),
                      block_scratch_.data(), block_scratch_.size(),
                      block_stage_.data(),   block_stage_.size()};
};

}  // namespace velk::test
