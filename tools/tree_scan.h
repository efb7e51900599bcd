// A package made from a directory tree: "." and its files first, then each
// subdirectory (parents before children) with its files, names sorted so
// that the same tree always packs the same way.
#pragma once

#include <filesystem>
#include <optional>

#include "tools/file_identity.h"
#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

// Errors name each path that cannot be packed, all of them (up to
// kShownErrors). The file `left_out` (the installer being built, when it
// lies inside the tree) is not packed.
Result<Package> scan_tree(const std::filesystem::path& root,
                          std::optional<FileIdentity> left_out = std::nullopt);

}  // namespace velk::pack
