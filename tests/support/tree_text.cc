/*
 * Renders a tree as sorted "path: description" lines, so that two snapshots can be compared as
 * strings. entry_text describes one entry through lstat, and names_starting lists the direct
 * children that share a prefix.
 */
#include "tests/support/tree_text.h"

#include <sys/stat.h>

#include <map>

#include "tests/support/test_files.h"

namespace velk::test {
namespace fs = std::filesystem;

namespace {

uint64_t digest(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

std::string entry_text(const fs::path& path) {
  struct stat info;
  // lstat describes a link as a link and never follows it. An entry that vanished after it was
  // listed reads "gone".
  if (lstat(path.c_str(), &info) != 0) return "gone";
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISLNK(info.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (!S_ISREG(info.st_mode)) return "special";
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
  // The digest is cut to 0 through 999999, enough to show a change in the line. The mode is four
  // octal digits, such as 0644.
  return std::to_string(info.st_size) + " bytes #" +
         std::to_string(digest(read_file(path)) % 1000000) + " mode " + mode +
         " time " + std::to_string(info.st_mtime);
}

}  // namespace

std::string tree_text(const fs::path& root,
                      const std::set<std::string>& leave_out) {
  std::map<std::string, std::string> entries;
  // The map orders the lines by relative path, whatever order the directory yields them in.
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: relative() would follow a link to its target's name.
    std::string relative = it->path().lexically_relative(root).string();
    // Only top-level names are matched. disable_recursion_pending keeps the iterator out of a
    // directory that is left out.
    if (it.depth() == 0 && leave_out.count(relative) != 0) {
      it.disable_recursion_pending();
      continue;
    }
    entries[relative] = entry_text(it->path());
  }
  std::string text;
  for (const auto& [name, entry] : entries) text += name + ": " + entry + "\n";
  return text;
}

std::set<std::string> names_starting(const fs::path& root,
                                     const std::string& prefix) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    // An empty prefix matches every name, and a name shorter than the prefix never matches.
    if (name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
  }
  return names;
}

}  // namespace velk::test
