// A package made from a directory tree: "." and its files first, then each
// subdirectory (parents before children) with its files, names sorted so
// that the same tree always packs the same way.
#pragma once

#include <filesystem>

#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

// Errors name the path that cannot be packed.
Result<Package> scan_tree(const std::filesystem::path& root);

}  // namespace velk::pack
