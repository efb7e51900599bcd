#include "tools/tree_scan.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "tools/error_list.h"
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
    Listing listing = list_directory(dir);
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
  Listing list_directory(const fs::path& dir) {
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
        errors_.add(it->path().string(),
                    "only regular files and directories can be packed");
    }
    if (error) errors_.add(dir.string(), "cannot be read: " + error.message());
    std::sort(listing.files.begin(), listing.files.end());
    std::sort(listing.directories.begin(), listing.directories.end());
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
  std::error_code error;
  fs::file_status status = fs::status(root, error);
  if (status.type() == fs::file_type::not_found)
    return Error{root.string() + ": does not exist"};
  if (error) return Error{root.string() + ": " + error.message()};
  if (!fs::is_directory(status))
    return Error{root.string() + ": not a directory; --from takes one"};
  return TreeScan(root, left_out).run();
}

}  // namespace velk::pack
