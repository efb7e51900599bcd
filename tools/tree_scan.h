// A package made from a directory tree: "." and its files first, then each
// subdirectory (parents before children) with its files, names sorted so
// that the same tree always packs the same way. Everything tar keeps comes
// along: names of any length and script, permission bits, times to the
// second, symbolic links inside the tree, empty directories. Each
// directory's time and mode go in a second Directory record at the end.
#pragma once

#include <filesystem>
#include <optional>

#include "tools/output_file.h"
#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

struct TreeOptions {
  // A link that leads out of the tree packs what it points to; without
  // this it is an error.
  bool dereference = false;
  // What the build writes: a file of the tree that -o leads to is left out
  // when it is an installer at -o itself, and an error otherwise.
  const OutputFile* output = nullptr;
};

// Whether `entry` is the second record of a directory, which sets its mode
// and time: the only Directory records of a tree with an exact time.
bool stamps_directory(const PackageEntry& entry);

// Errors name each path that cannot be packed, all of them (up to
// kShownErrors).
Result<Package> scan_tree(const std::filesystem::path& root,
                          const TreeOptions& options = {});

}  // namespace velk::pack
