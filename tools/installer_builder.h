// Packs a package behind a stub into an installer file, all or nothing: on
// any error there is no output file, and an existing one is left as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include "payload/block_writer.h"
#include "payload/check.h"
#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

// An error, naming the entry that tips it over, when the installer would
// reach the 2 GiB that its offsets can address.
Status check_installer_size(const Package& package, uint64_t stub_size);

struct BuildOptions {
  // The original format, byte for byte: no compression, no checks.
  bool store = false;
  // The codec is the one the decoder stub carries; the level kMinLevel to
  // kMaxLevel.
  Compression compression;
};

// The stubs to put in front: the small one, and the one that decodes,
// which goes in front of installers with a compressed member (empty when
// there is none: the members are then stored).
struct Stubs {
  std::span<const unsigned char> small;
  std::span<const unsigned char> decoder;
};

// What was written: its check, and "N records, N files, ..." as list and
// verify say it.
struct BuiltInstaller {
  PayloadCheck check;
  std::string summary;
};

// Writes the stub, then the package's records, member data and the
// trailer: compressed in solid blocks and checked, unless `options` says
// to store. A large build shows its progress on `terminal` when there is
// one.
Result<BuiltInstaller> build_installer(const Package& package,
                                     const Stubs& stubs,
                                     const std::filesystem::path& output,
                                     std::ostream* terminal,
                                     const BuildOptions& options);

}  // namespace velk::pack
