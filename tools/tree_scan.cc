#include "tools/tree_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "payload/extension.h"
#include "tools/error_list.h"
#include "tools/file_io.h"
#include "tools/record_names.h"

namespace velk::pack {
namespace {

namespace fs = std::filesystem;

// What records of the original format make of a file or a directory: the
// permission bits a new one gets under the usual umask. Anything else
// travels in a Mode.
constexpr uint16_t kPlainFileMode = 0644;
constexpr uint16_t kPlainDirectoryMode = 0755;

std::optional<uint16_t> mode_unless(const struct stat& info,
                                    uint16_t plain) {
  auto mode = static_cast<uint16_t>(info.st_mode & 07777);
  if (mode == plain) return std::nullopt;
  return mode;
}

// What a link's target says about where it leads, from a link `depth`
// levels below the tree's top.
std::optional<std::string> why_link_leads_out(std::string_view target,
                                              size_t depth) {
  if (!check_link_target(target))
    return "it points outside the tree (" + std::string(target) + ")";
  std::string text(target);
  if (link_target_ups(text.c_str()) > depth)
    return "it points outside the tree (" + text + ")";
  return std::nullopt;
}

class TreeScan {
 public:
  TreeScan(const fs::path& root, const TreeOptions& options)
      : root_(root), options_(options), errors_(root.string()) {}

  Result<Package> run() {
    package_.push_back(
        {RecordKind::Directory, ".", {}, {}, 0, root_.string()});
    struct stat info;
    if (::stat(root_.c_str(), &info) == 0) enter(info);
    add_contents(root_, {});
    // A directory's time and mode go last, deepest first: entries made in
    // it change its time, and a parent without write permission would stop
    // the making of them.
    for (auto it = stamps_.rbegin(); it != stamps_.rend(); ++it)
      package_.push_back(std::move(*it));
    if (!errors_.empty()) return errors_.error();
    return std::move(package_);
  }

 private:
  using Parts = std::vector<std::string>;

  void add_contents(const fs::path& dir, const Parts& parts) {
    std::vector<fs::path> names = sorted_paths(dir);
    std::vector<std::pair<fs::path, struct stat>> directories;
    for (const fs::path& path : names) {
      struct stat info;
      if (::lstat(path.c_str(), &info) != 0) {
        error(path, std::string("cannot be read: ") + std::strerror(errno));
        continue;
      }
      if (S_ISLNK(info.st_mode) && !add_link(path, parts, &info)) continue;
      if (S_ISDIR(info.st_mode))
        directories.emplace_back(path, info);
      else if (S_ISREG(info.st_mode))
        add_file(path, info);
      else if (!S_ISLNK(info.st_mode))
        error(path, "only regular files, directories and symbolic links can "
                    "be packed");
    }
    for (auto& [path, info] : directories) add_directory(path, parts, info);
  }

  void add_directory(const fs::path& dir, Parts parts,
                     const struct stat& info) {
    if (!enter(info)) {
      error(dir, "leads back into a directory it is in (a loop of links)");
      return;
    }
    parts.push_back(dir.filename().string());
    Result<RecordName> name = tree_path_name(parts);
    if (name) {
      PackageEntry created{RecordKind::Directory, name->name, {}, {},
                           0,                     dir.string()};
      created.long_name = name->long_name;
      PackageEntry stamped = created;
      stamped.mode = mode_unless(info, kPlainDirectoryMode);
      stamped.stamp.exact = static_cast<int64_t>(info.st_mtime);
      package_.push_back(std::move(created));
      stamps_.push_back(std::move(stamped));
    } else {
      error(dir, name.error());
    }
    add_contents(dir, parts);
    leave(info);
  }

  void add_file(const fs::path& file, const struct stat& info) {
    if (options_.output &&
        options_.output->names(FileIdentity{info.st_dev, info.st_ino})) {
      // Left out either way: the build's own earlier product, or a file it
      // may not write over, which stops it.
      Status replaceable = options_.output->may_replace_tree_file(file);
      if (!replaceable) error(file, replaceable.error());
      return;
    }
    Result<RecordName> name = tree_file_name(file.filename().string());
    // The stamp comes from what was found, not from a second look.
    Result<PackageEntry> entry =
        file_entry(file, name ? *name : RecordName(),
                   stamp_from_time(static_cast<int64_t>(info.st_mtime)));
    if (!name || !entry) {
      errors_.add(file.string(), failures(name, entry));
      return;
    }
    entry->mode = mode_unless(info, kPlainFileMode);
    entry->origin = file.string();
    package_.push_back(std::move(*entry));
  }

  // Packs a link inside the tree as a link. One that leads out of it is an
  // error, or with --dereference what it points to goes in its place:
  // `info` then describes that, and false means nothing more is to be done.
  bool add_link(const fs::path& link, const Parts& parts,
                struct stat* info) {
    std::error_code failed;
    fs::path target = fs::read_symlink(link, failed);
    if (failed) {
      error(link, "cannot be read: " + failed.message());
      return false;
    }
    std::optional<std::string> outside =
        why_link_leads_out(target.string(), parts.size());
    if (!outside) {
      Result<RecordName> name = tree_file_name(link.filename().string());
      if (!name) {
        error(link, name.error());
        return false;
      }
      PackageEntry made{RecordKind::Link, {}, {}, {}, 0, link.string()};
      made.long_name = utf8_of(*name, false);
      made.link_target = target.string();
      made.stamp.exact = static_cast<int64_t>(info->st_mtime);
      package_.push_back(std::move(made));
      return false;
    }
    if (!options_.dereference) {
      error(link, *outside + "; --dereference packs what it points to");
      return false;
    }
    if (::stat(link.c_str(), info) != 0) {
      error(link, *outside + " and cannot be followed: " +
                      std::strerror(errno));
      return false;
    }
    return true;
  }

  // The paths in `dir`, sorted by name.
  std::vector<fs::path> sorted_paths(const fs::path& dir) {
    std::vector<fs::path> names;
    Result<std::vector<DirectoryEntry>> entries = list_directory(dir);
    if (!entries) {
      errors_.add(Error{entries.error()});
      return names;
    }
    for (const DirectoryEntry& entry : *entries)
      names.push_back(dir / entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The directories on the way down, to find a link that leads back up.
  bool enter(const struct stat& info) {
    return on_the_way_.insert({info.st_dev, info.st_ino}).second;
  }
  void leave(const struct stat& info) {
    on_the_way_.erase({info.st_dev, info.st_ino});
  }

  void error(const fs::path& path, const std::string& message) {
    errors_.add(path.string(), message);
  }

  const fs::path& root_;
  const TreeOptions& options_;
  Package package_;
  std::vector<PackageEntry> stamps_;
  std::set<std::pair<dev_t, ino_t>> on_the_way_;
  ErrorList errors_;
};

}  // namespace

bool stamps_directory(const PackageEntry& entry) {
  return entry.kind == RecordKind::Directory && entry.stamp.exact.has_value();
}

Result<Package> scan_tree(const fs::path& root, const TreeOptions& options) {
  return TreeScan(root, options).run();
}

}  // namespace velk::pack
