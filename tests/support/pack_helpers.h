// Helpers for velk-pack's tests: its command line run in-process, and whole
// directory trees captured so that two can be compared.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "payload/extension.h"
#include "tests/support/test_files.h"
#include "tools/command_line.h"
#include "tools/record_names.h"

namespace velk::test {

// What build says, after its summary, of an installer "setup" whose package
// gives none of its own texts.
inline constexpr char kOriginalTextsNote[] =
    "setup: shows the original's texts (its product name on row 1, its "
    "notice on row 2, \"Type VELK\" at the end); --title, --description, "
    "--notice, --start-name or --completion-line give the package's own\n";

struct PackResult {
  int status;
  std::string out;
  std::string err;
};

inline PackResult run_pack(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = pack::run_velk_pack(args, out, err);
  return {status, out.str(), err.str()};
}

// Runs the installer `setup` in `target` (made when missing) with no
// terminal; its exit status, or -1.
inline int install_without_terminal(const std::filesystem::path& setup,
                                    const std::filesystem::path& target) {
  std::filesystem::create_directories(target);
  std::filesystem::copy_file(setup, target / "SETUP");
  std::string command = "cd '" + target.string() +
                        "' && chmod +x SETUP && ./SETUP </dev/null "
                        ">/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file's contents and last-write time, or a directory's mark.
struct TreeEntry {
  std::string contents;  // "<dir>" for a directory
  long long modified;    // 0 for a directory
  bool operator==(const TreeEntry&) const = default;
};

inline void PrintTo(const TreeEntry& entry, std::ostream* out) {
  *out << entry.contents.size() << " bytes, modified " << entry.modified;
}

using Tree = std::map<std::string, TreeEntry>;

inline Tree capture_tree(const std::filesystem::path& root) {
  Tree tree;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_directory())
      tree[name] = {"<dir>", 0};
    else
      tree[name] = {read_file(entry.path()), modification_time(entry.path())};
  }
  return tree;
}

// What tar keeps of each entry below `root`, one line a path: its type,
// permission bits, last-write second and a file's contents or a link's
// target. A link is never followed, except with `follow_outside` one that
// leads out of the tree: then what it points to stands in its place, as
// build --from --dereference packs it.
inline void capture_listing_into(const std::filesystem::path& dir,
                                 const std::string& prefix, size_t depth,
                                 bool follow_outside,
                                 std::map<std::string, std::string>& listing) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = prefix + entry.path().filename().string();
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    std::string target;
    if (S_ISLNK(info.st_mode)) {
      target = std::filesystem::read_symlink(entry.path()).string();
      bool outside = !pack::check_link_target(target) ||
                     link_target_ups(target.c_str()) > depth;
      if (outside && follow_outside && ::stat(entry.path().c_str(), &info) == 0)
        target.clear();
    }
    char line[64];
    std::snprintf(line, sizeof line, "%c %04o %lld ",
                  S_ISDIR(info.st_mode)   ? 'd'
                  : S_ISLNK(info.st_mode) ? 'l'
                                          : 'f',
                  static_cast<unsigned>(info.st_mode & 07777),
                  static_cast<long long>(info.st_mtime));
    std::string shown = line;
    if (S_ISLNK(info.st_mode))
      shown += target;
    else if (S_ISREG(info.st_mode))
      shown += read_file(entry.path());
    listing[name] = shown;
    if (S_ISDIR(info.st_mode))
      capture_listing_into(entry.path(), name + "/", depth + 1,
                           follow_outside, listing);
  }
}

inline std::map<std::string, std::string> capture_listing(
    const std::filesystem::path& root, bool follow_outside = false) {
  std::map<std::string, std::string> listing;
  capture_listing_into(root, "", 0, follow_outside, listing);
  return listing;
}

// What differs between two listings of capture_listing, a line a path:
// what is missing, what should not be there, and what changed (the start
// of both lines). Empty when they are the same.
inline std::string listing_differences(
    const std::map<std::string, std::string>& expected,
    const std::map<std::string, std::string>& found) {
  std::string differences;
  for (const auto& [path, line] : expected) {
    auto it = found.find(path);
    if (it == found.end())
      differences += path + " is missing\n";
    else if (line != it->second)
      differences += path + ": " + line.substr(0, 40) + " became " +
                     it->second.substr(0, 40) + "\n";
  }
  for (const auto& entry : found)
    if (expected.count(entry.first) == 0)
      differences += entry.first + " should not be there\n";
  return differences;
}

// How many files and directories `dir` holds directly.
inline long entries_in(const std::filesystem::path& dir) {
  return std::distance(std::filesystem::directory_iterator(dir),
                       std::filesystem::directory_iterator());
}

// Sets a file's last-write time, in seconds since the epoch.
inline void set_modified(const std::filesystem::path& path, long long when) {
  struct timespec stamps[2] = {{0, UTIME_OMIT}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), stamps, 0);
}

// Sets the last-write time of `path` itself, a link or a directory too.
inline bool set_entry_time(const std::filesystem::path& path, long long when) {
  struct timespec stamps[2] = {{0, UTIME_OMIT}, {when, 0}};
  return utimensat(AT_FDCWD, path.c_str(), stamps, AT_SYMLINK_NOFOLLOW) == 0;
}

// A file with these bytes, permission bits and last-write time.
inline void make_file(const std::filesystem::path& path,
                      const std::string& bytes, int mode, long long when) {
  write_file(path, bytes);
  chmod(path.c_str(), static_cast<mode_t>(mode));
  set_entry_time(path, when);
}

// A small package tree: files at the top, nested and empty directories, an
// empty file and one of several copy chunks. Modification times fall on
// even seconds of 2001 in UTC, as records keep them.
inline void make_sample_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "DOCS" / "OLD");
  fs::create_directories(root / "EMPTY");
  write_file(root / "README.TXT", "read me\n");
  write_file(root / "ZERO.DAT", "");
  write_bytes(root / "BIG.DAT", pattern(300 * 1024 + 7));
  write_file(root / "DOCS" / "MANUAL.TXT", "manual\n");
  write_file(root / "DOCS" / "OLD" / "V1.TXT", "version 1\n");
  long long when = local_epoch("UTC", 2001, 2, 3, 4, 5, 6);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) set_modified(entry.path(), when += 3600);
}

}  // namespace velk::test
