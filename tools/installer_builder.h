// Packs a package behind a stub into an installer file, all or nothing: on
// any error there is no output file, and an existing one is left as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

#include "payload/check.h"
#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

// An error, naming the entry that tips it over, when the installer would
// reach the 2 GiB that its offsets can address.
Status check_installer_size(const Package& package, uint64_t stub_size);

// Writes `stub`, then the package's records, member data and the trailer.
// Returns the check of what was written. A large build shows its progress
// on `terminal` when there is one.
Result<PayloadCheck> build_installer(const Package& package,
                                     std::span<const unsigned char> stub,
                                     const std::filesystem::path& output,
                                     std::ostream* terminal);

}  // namespace velk::pack
