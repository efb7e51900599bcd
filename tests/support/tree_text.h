// A directory tree as text, one line an entry, for comparing the trees that
// two runs left and for showing how they differ.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace velk::test {

// Each entry below `root` (sorted, `leave_out` names at the top left out):
// a file's size, a digest of its bytes, its permissions and its last-write
// time; a directory's name; a link's target; anything else's kind.
std::string tree_text(const std::filesystem::path& root,
                      const std::set<std::string>& leave_out = {});

// The names in `root` (not below it) that start with `prefix`.
std::set<std::string> names_starting(const std::filesystem::path& root,
                                     const std::string& prefix);

}  // namespace velk::test
