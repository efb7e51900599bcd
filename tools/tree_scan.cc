#include "tools/tree_scan.h"

#include <algorithm>
#include <vector>

#include "tools/error_list.h"
#include "tools/file_io.h"
#include "tools/record_names.h"

namespace velk::pack {
namespace {

namespace fs = std::filesystem;

struct Listing {
  std::vector<fs::path> files;
  std::vector<fs::path> directories;
};

class TreeScan {
 public:
  TreeScan(const fs::path& root, std::optional<FileIdentity> left_out)
      : root_(root), left_out_(left_out), errors_(root.string()) {}

  Result<Package> run() {
    add_directory(root_, ".");
    if (!errors_.empty()) return errors_.error();
    return std::move(package_);
  }

 private:
  // A directory with a bad name is still looked into, so that the problems
  // below it show in the same run.
  void add_directory(const fs::path& dir, const std::string& relative) {
    Result<std::string> name = path_record_name(relative);
    if (name)
      package_.push_back(
          {RecordKind::Directory, *name, {}, {}, 0, dir.string()});
    else
      errors_.add(dir.string(), name.error());
    Listing listing = list_tree_level(dir);
    for (const fs::path& file : listing.files) add_file(file);
    for (const fs::path& sub : listing.directories) {
      std::string child = relative == "."
                              ? sub.filename().string()
                              : relative + "/" + sub.filename().string();
      add_directory(sub, child);
    }
  }

  void add_file(const fs::path& file) {
    if (left_out_ && file_identity(file) == left_out_) return;
    Result<std::string> name = file_record_name(file.filename().string());
    Result<PackageEntry> entry =
        file_entry(file, name ? *name : std::string(), std::nullopt);
    if (!name || !entry) {
      errors_.add(file.string(), failures(name, entry));
      return;
    }
    entry->origin = file.string();
    package_.push_back(std::move(*entry));
  }

  // The entries of `dir`, sorted by name; anything that is neither a
  // regular file nor a directory (links included) cannot go into a payload.
  Listing list_tree_level(const fs::path& dir) {
    Listing listing;
    Result<std::vector<DirectoryEntry>> entries = list_directory(dir);
    if (!entries) {
      errors_.add(Error{entries.error()});
      return listing;
    }
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) {
                return a.name < b.name;
              });
    for (const DirectoryEntry& entry : *entries) {
      if (S_ISREG(entry.mode))
        listing.files.push_back(dir / entry.name);
      else if (S_ISDIR(entry.mode))
        listing.directories.push_back(dir / entry.name);
      else
        errors_.add((dir / entry.name).string(),
                    "only regular files and directories can be packed");
    }
    return listing;
  }

  const fs::path& root_;
  std::optional<FileIdentity> left_out_;
  ErrorList errors_;
  Package package_;
};

}  // namespace

Result<Package> scan_tree(const fs::path& root,
                          std::optional<FileIdentity> left_out) {
  return TreeScan(root, left_out).run();
}

}  // namespace velk::pack
