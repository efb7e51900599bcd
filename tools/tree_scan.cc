#include "tools/tree_scan.h"

#include <algorithm>
#include <system_error>
#include <vector>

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
Result<Listing> list_directory(const fs::path& dir) {
  Listing listing;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_regular_file(status))
      listing.files.push_back(it->path());
    else if (fs::is_directory(status))
      listing.directories.push_back(it->path());
    else
      return Error{it->path().string() +
                   ": only regular files and directories can be packed"};
  }
  if (error) return Error{dir.string() + ": " + error.message()};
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
    Result<Listing> listing = list_directory(dir);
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
  std::error_code error;
  if (!fs::is_directory(root, error))
    return Error{root.string() + ": not a directory"};
  return TreeScan(root).run();
}

}  // namespace velk::pack
