#include "tools/tree_scan.h"

#include <algorithm>
#include <vector>

#include "tools/file_io.h"
#include "tools/record_names.h"

namespace velk::pack {
namespace {

namespace fs = std::filesystem;

struct Listing {
  std::vector<fs::path> files;
  std::vector<fs::path> directories;
};

// The entries of `dir`, sorted by name; anything that is neither a regular
// file nor a directory (links included) cannot go into a payload.
Result<Listing> list_tree_level(const fs::path& dir) {
  Result<std::vector<DirectoryEntry>> entries = list_directory(dir);
  if (!entries) return Error{entries.error()};
  Listing listing;
  for (const DirectoryEntry& entry : *entries) {
    if (S_ISREG(entry.mode))
      listing.files.push_back(dir / entry.name);
    else if (S_ISDIR(entry.mode))
      listing.directories.push_back(dir / entry.name);
    else
      return Error{(dir / entry.name).string() +
                   ": only regular files and directories can be packed"};
  }
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.directories.begin(), listing.directories.end());
  return listing;
}

class TreeScan {
 public:
  explicit TreeScan(const fs::path& root) : root_(root) {}

  Result<Package> run() {
    Status scanned = add_directory(root_, ".");
    if (!scanned) return Error{scanned.error()};
    return std::move(package_);
  }

 private:
  Status add_directory(const fs::path& dir, const std::string& relative) {
    Result<std::string> name = path_record_name(relative);
    if (!name) return Error{dir.string() + ": " + name.error()};
    package_.push_back({RecordKind::Directory, *name, {}, {}, 0, dir.string()});
    Result<Listing> listing = list_tree_level(dir);
    if (!listing) return Error{listing.error()};
    for (const fs::path& file : listing->files) {
      Status added = add_file(file);
      if (!added) return added;
    }
    for (const fs::path& sub : listing->directories) {
      std::string child = relative == "."
                              ? sub.filename().string()
                              : relative + "/" + sub.filename().string();
      Status added = add_directory(sub, child);
      if (!added) return added;
    }
    return success();
  }

  Status add_file(const fs::path& file) {
    Result<std::string> name = file_record_name(file.filename().string());
    if (!name) return Error{file.string() + ": " + name.error()};
    Result<PackageEntry> entry =
        file_entry(file, file.string(), std::move(*name), std::nullopt);
    if (!entry) return Error{entry.error()};
    entry->origin = file.string();
    package_.push_back(std::move(*entry));
    return success();
  }

  const fs::path& root_;
  Package package_;
};

}  // namespace

Result<Package> scan_tree(const fs::path& root) {
  return TreeScan(root).run();
}

}  // namespace velk::pack
