#include "tools/update_plan.h"

#include <fnmatch.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "payload/xxhash64.h"
#include "tools/counted.h"
#include "tools/error_list.h"
#include "tools/file_io.h"
#include "tools/record_names.h"

namespace velk::pack {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadChunk = 256 * 1024;
// Where an update writes over and deletes nothing, the release is told
// apart by a few of its files that stay as they are.
constexpr size_t kWitnesses = 3;
// The permission bits a file has when its entry gives no Mode.
constexpr uint16_t kPlainFileMode = 0644;

enum class Type { File, Link, Directory };

// One thing a release holds, found by its path.
struct Held {
  Type type;
  const PackageEntry* entry;  // its File or Link, or the Directory record
                              // that makes it
  // A directory's record that sets its mode and time, last in the package.
  const PackageEntry* stamp = nullptr;
};

// A release as scan_tree packs it, with everything it holds by path: UTF-8,
// '/' between parts, "" for the top directory.
struct Release {
  Package package;
  std::map<std::string, Held> held;
  std::map<const PackageEntry*, std::string> path_of;

  const Held* find(const std::string& path, Type type) const {
    auto it = held.find(path);
    return it == held.end() || it->second.type != type ? nullptr : &it->second;
  }
  const Held* find(const std::string& path) const {
    auto it = held.find(path);
    return it == held.end() ? nullptr : &it->second;
  }
};

std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Release index(Package package) {
  Release release{std::move(package), {}, {}};
  std::string dir;
  for (const PackageEntry& entry : release.package) {
    std::string path;
    Type type = Type::File;
    switch (entry.kind) {
      case RecordKind::Directory:
        if (stamps_directory(entry)) {
          release.held[directory_path(entry)].stamp = &entry;
          continue;
        }
        dir = path = directory_path(entry);
        type = Type::Directory;
        break;
      case RecordKind::File:
        path = joined(dir, utf8_of({entry.name, entry.long_name}, false));
        break;
      case RecordKind::Link:
        path = joined(dir, entry.long_name);
        type = Type::Link;
        break;
      default:
        continue;
    }
    release.held[path] = {type, &entry};
    release.path_of[&entry] = path;
  }
  return release;
}

PackageEntry mode_record(RecordKind kind, const std::string& origin) {
  return PackageEntry{kind, {}, {}, {}, 0, origin};
}

uint16_t file_mode(const PackageEntry& entry) {
  return entry.mode.value_or(kPlainFileMode);
}

// Reads both files in step: true when they hold the same bytes.
Result<bool> same_bytes(const PackageEntry& old_file,
                        const PackageEntry& new_file) {
  if (old_file.size != new_file.size) return false;
  Result<InputFile> a = InputFile::open(old_file.source, "", old_file.origin);
  if (!a) return Error{a.error()};
  Result<InputFile> b = InputFile::open(new_file.source, "", new_file.origin);
  if (!b) return Error{b.error()};
  std::vector<unsigned char> left(kReadChunk), right(kReadChunk);
  for (;;) {
    Result<size_t> got_a = a->read(left);
    if (!got_a) return Error{got_a.error()};
    Result<size_t> got_b = b->read(right);
    if (!got_b) return Error{got_b.error()};
    if (*got_a != *got_b ||
        !std::equal(left.begin(), left.begin() + *got_a, right.begin()))
      return false;
    if (*got_a < left.size()) return true;
  }
}

Result<PackageEntry::ExpectedFile> expected_file(const PackageEntry& file,
                                                 Expected state) {
  Result<InputFile> input = InputFile::open(file.source, "", file.origin);
  if (!input) return Error{input.error()};
  std::vector<unsigned char> buffer(kReadChunk);
  Xxh64 hash;
  uint64_t size = 0;
  for (;;) {
    Result<size_t> got = input->read(buffer);
    if (!got) return Error{got.error()};
    hash.update(buffer.data(), *got);
    size += *got;
    if (*got < buffer.size()) break;
  }
  if (size != file.size)
    return Error{file.origin + " changed while it was read; build again"};
  return PackageEntry::ExpectedFile{state, size, hash.digest()};
}

// What the update does, counted for its summary.
struct Counts {
  size_t changed = 0, added = 0, deleted = 0, restamped = 0;
  size_t new_directories = 0, removed_directories = 0;
  size_t links_made = 0, links_removed = 0;
  size_t kept_changed = 0;
};

class UpdatePlanner {
 public:
  UpdatePlanner(const UpdateRequest& request, Release old_release,
                Release new_release)
      : request_(request),
        old_(std::move(old_release)),
        new_(std::move(new_release)),
        errors_(request.new_tree.string()) {}

  Result<UpdatePlan> run() {
    remove_what_went();
    add_what_came_or_changed();
    stamp_directories();
    if (expected_.empty()) choose_witnesses();
    if (!errors_.empty()) return errors_.error();
    UpdatePlan plan;
    plan.package = assemble();
    plan.summary = summary();
    plan.notes = std::move(notes_);
    return plan;
  }

 private:
  bool kept(const std::string& path) const {
    return matches_keep(request_.keep, path);
  }

  // An Expect's value holds a path of kMaxExpectedPath bytes at most.
  bool expectable(const std::string& path, const std::string& origin) {
    if (path.size() <= kMaxExpectedPath) return true;
    errors_.add(origin, "its path is " + std::to_string(path.size()) +
                            " bytes; an update can expect a file of at most " +
                            std::to_string(kMaxExpectedPath));
    return false;
  }

  void expect(const std::string& path, const PackageEntry& old_file,
              Expected state) {
    if (!expectable(path, old_file.origin)) return;
    Result<PackageEntry::ExpectedFile> file = expected_file(old_file, state);
    if (!file) {
      errors_.add(Error{file.error()});
      return;
    }
    expected_[path] = *file;
  }

  void touched(const std::string& dir) { touched_.insert(dir); }

  // Files, links and directories of the older release that the newer one
  // does not have, or has as something else.
  void remove_what_went() {
    // Children sort after their parent: backwards, a directory's contents
    // go before it does.
    for (auto it = old_.held.rbegin(); it != old_.held.rend(); ++it) {
      const auto& [path, held] = *it;
      if (path.empty()) continue;
      const Held* now = new_.find(path);
      if (now != nullptr && now->type == held.type) continue;
      if (held.type == Type::File && kept(path)) {
        keep_what_went(path, now);
        continue;
      }
      touched(parent_of(path));
      if (held.type == Type::Directory) {
        PackageEntry removal{RecordKind::RemoveDirectory, {}, {}, {}, 0,
                             held.entry->origin};
        removal.long_name = path;
        removals_.push_back(std::move(removal));
        ++counts_.removed_directories;
        continue;
      }
      Result<RecordName> name = tree_path_name(parts_of(path));
      if (!name) {
        errors_.add(held.entry->origin, name.error());
        continue;
      }
      PackageEntry deletion{RecordKind::Delete, name->name, {}, {}, 0,
                            held.entry->origin};
      deletion.long_name = name->long_name;
      deletions_.push_back(std::move(deletion));
      if (held.type == Type::Link) {
        ++counts_.links_removed;
      } else {
        ++counts_.deleted;
        expect(path, *held.entry, Expected::Deleted);
      }
    }
  }

  // A kept file the newer release no longer has stays the user's.
  void keep_what_went(const std::string& path, const Held* now) {
    if (now != nullptr) {
      errors_.add(now->entry->origin,
                  "matches --keep, but the older release has a file here: "
                  "an update cannot keep it and put this in its place; "
                  "leave it out of --keep");
      return;
    }
    notes_.push_back(old_.find(path)->entry->origin +
                     ": note: the newer release has no such file; an update "
                     "leaves the user's copy where it is");
  }

  // The newer release in its order: each directory's record before what
  // goes into it, written only when something does.
  void add_what_came_or_changed() {
    const PackageEntry* directory = nullptr;
    std::string dir;
    bool entered = false;
    for (const PackageEntry& entry : new_.package) {
      if (entry.kind == RecordKind::Directory) {
        if (stamps_directory(entry)) continue;
        directory = &entry;
        dir = directory_path(entry);
        entered = false;
        if (old_.find(dir, Type::Directory) == nullptr) {
          touched(parent_of(dir));
          ++counts_.new_directories;
          enter(*directory, &entered);
        }
        continue;
      }
      std::optional<PackageEntry> carried =
          entry.kind == RecordKind::File   ? file_change(dir, entry)
          : entry.kind == RecordKind::Link ? link_change(dir, entry)
                                           : std::nullopt;
      if (!carried) continue;
      enter(*directory, &entered);
      main_.push_back(std::move(*carried));
    }
  }

  void enter(const PackageEntry& directory, bool* entered) {
    if (*entered) return;
    main_.push_back(directory);
    *entered = true;
  }

  // What the update writes for a file of the newer release, if anything.
  std::optional<PackageEntry> file_change(const std::string& dir,
                                          const PackageEntry& file) {
    std::string path =
        joined(dir, utf8_of({file.name, file.long_name}, false));
    const Held* before = old_.find(path);
    const PackageEntry* old_file =
        before != nullptr && before->type == Type::File ? before->entry
                                                        : nullptr;
    if (kept(path)) return kept_change(path, dir, file, before);
    if (old_file == nullptr) {
      // What stood here in the older release has been deleted by now.
      touched(dir);
      ++counts_.added;
      return file;
    }
    Result<bool> same = same_bytes(*old_file, file);
    if (!same) {
      errors_.add(Error{same.error()});
      return std::nullopt;
    }
    if (*same && file_mode(*old_file) == file_mode(file)) {
      unchanged_.insert(path);
      if (old_file->stamp == file.stamp) return std::nullopt;
      // Opening it to stamp it would make a file without write permission
      // writable: such a file is written again, with its mode.
      if ((file_mode(file) & 0200) != 0) {
        ++counts_.restamped;
        PackageEntry touch{RecordKind::Touch, file.name, file.stamp, {}, 0,
                           file.origin};
        touch.long_name = file.long_name;
        return touch;
      }
    }
    ++counts_.changed;
    expect(path, *old_file, Expected::Replaced);
    return file;
  }

  // A kept file: the user's copy stays. One both releases have goes in a
  // KeepExisting section when it changed; one only the newer has is
  // written where nothing stands, which the update makes sure of first.
  std::optional<PackageEntry> kept_change(const std::string& path,
                                          const std::string& dir,
                                          const PackageEntry& file,
                                          const Held* before) {
    if (before == nullptr) {
      touched(dir);
      ++counts_.added;
      if (expectable(path, file.origin))
        expected_[path] = {Expected::Absent, 0, 0};
      return file;
    }
    if (before->type != Type::File) {
      errors_.add(file.origin,
                  "matches --keep, but the older release has a directory or "
                  "a link here: an update cannot keep it; leave it out of "
                  "--keep");
      return std::nullopt;
    }
    Result<bool> same = same_bytes(*before->entry, file);
    if (!same) {
      errors_.add(Error{same.error()});
      return std::nullopt;
    }
    if (*same && file_mode(*before->entry) == file_mode(file) &&
        before->entry->stamp == file.stamp)
      return std::nullopt;
    ++counts_.kept_changed;
    // Where the user's copy is missing, writing this one changes the
    // directory's time.
    touched(dir);
    notes_.push_back(file.origin +
                     ": note: changed between the releases; an update keeps "
                     "the user's copy as it is, and writes this one only "
                     "where the file is missing or empty and no CONFIG.DAT "
                     "stands");
    kept_.push_back({new_.find(dir, Type::Directory)->entry, file});
    return std::nullopt;
  }

  std::optional<PackageEntry> link_change(const std::string& dir,
                                          const PackageEntry& link) {
    std::string path = joined(dir, link.long_name);
    const Held* before = old_.find(path, Type::Link);
    if (before != nullptr && before->entry->link_target == link.link_target &&
        before->entry->stamp == link.stamp)
      return std::nullopt;
    // Made in Overwrite mode, it takes the place of the older link.
    touched(dir);
    ++counts_.links_made;
    return link;
  }

  // A directory's mode and time, set last: those that are new, that the
  // update adds to or takes from, and those whose own changed.
  void stamp_directories() {
    // Deepest first, as tree_scan has them.
    for (const PackageEntry& stamp : new_.package) {
      if (!stamps_directory(stamp)) continue;
      std::string dir = directory_path(stamp);
      const Held* before = old_.find(dir, Type::Directory);
      const PackageEntry* old_stamp = before ? before->stamp : nullptr;
      bool same = old_stamp != nullptr && old_stamp->mode == stamp.mode &&
                  old_stamp->stamp == stamp.stamp;
      if (same && touched_.count(dir) == 0) continue;
      stamps_.push_back(stamp);
    }
  }

  // Where nothing is written over or deleted, a few files that stay as
  // they are tell the release apart from another one, and from none.
  void choose_witnesses() {
    size_t chosen = 0;
    for (const PackageEntry& entry : old_.package) {
      if (chosen == kWitnesses) return;
      if (entry.kind != RecordKind::File) continue;
      const std::string& path = old_.path_of.at(&entry);
      if (unchanged_.count(path) == 0 || kept(path)) continue;
      expect(path, entry, Expected::Kept);
      ++chosen;
    }
  }

  // Expects first, in the older release's order; then what goes, what
  // comes, the kept files and the directories' stamps.
  Package assemble() {
    Package package;
    for (const PackageEntry& entry : old_.package) {
      if (entry.kind != RecordKind::File) continue;
      const std::string& path = old_.path_of.at(&entry);
      auto found = expected_.find(path);
      if (found == expected_.end()) continue;
      package.push_back(expectation(path, found->second, entry.origin));
      expected_.erase(found);
    }
    // What the newer release adds that must find its name free.
    for (const auto& [path, file] : expected_)
      package.push_back(expectation(path, file,
                                    new_.find(path)->entry->origin));
    for (auto* part : {&deletions_, &removals_, &main_})
      package.insert(package.end(), part->begin(), part->end());
    append_kept_files(package, kept_);
    package.insert(package.end(), stamps_.begin(), stamps_.end());
    return package;
  }

  static PackageEntry expectation(const std::string& path,
                                  const PackageEntry::ExpectedFile& file,
                                  const std::string& origin) {
    PackageEntry entry{RecordKind::Expect, {}, {}, {}, 0, origin};
    entry.long_name = path;
    entry.expected = file;
    return entry;
  }

  std::string summary() const {
    std::vector<std::string> parts;
    auto add = [&](size_t count, const std::string& what) {
      if (count > 0) parts.push_back(std::to_string(count) + " " + what);
    };
    add(counts_.changed, "changed");
    add(counts_.added, "new");
    add(counts_.deleted, "deleted");
    add(counts_.restamped, "restamped");
    std::string files = parts.empty() ? "no file changed" : "files: ";
    for (size_t i = 0; i < parts.size(); ++i)
      files += (i == 0 ? "" : ", ") + parts[i];
    std::string text = "update: " + files;
    if (counts_.new_directories + counts_.removed_directories > 0)
      text += "; directories: " + std::to_string(counts_.new_directories) +
              " new, " + std::to_string(counts_.removed_directories) +
              " removed";
    if (counts_.links_made + counts_.links_removed > 0)
      text += "; links: " + std::to_string(counts_.links_made) + " made, " +
              std::to_string(counts_.links_removed) + " removed";
    if (counts_.kept_changed > 0)
      text += "; " + counted(counts_.kept_changed, "kept file") +
              " left to the user";
    return text;
  }

  const UpdateRequest& request_;
  Release old_;
  Release new_;
  ErrorList errors_;
  std::vector<std::string> notes_;
  Counts counts_;
  std::map<std::string, PackageEntry::ExpectedFile> expected_;
  // Directories whose entries the update changes: their time moves.
  std::set<std::string> touched_;
  // Files whose bytes and mode both releases share.
  std::set<std::string> unchanged_;
  Package deletions_;
  Package removals_;
  Package main_;
  std::vector<KeptFile> kept_;
  Package stamps_;
};

}  // namespace

bool matches_keep(const std::vector<std::string>& patterns,
                  const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  for (const std::string& pattern : patterns) {
    bool whole_path = pattern.find('/') != std::string::npos;
    if (fnmatch(pattern.c_str(), whole_path ? path.c_str() : name.c_str(),
                whole_path ? FNM_PATHNAME : 0) == 0)
      return true;
  }
  return false;
}

std::vector<std::string> unmatched_keep_warnings(
    const std::vector<std::string>& patterns,
    const std::vector<std::string>& paths, const std::string& where) {
  std::vector<std::string> warnings;
  for (const std::string& pattern : patterns)
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& path) {
          return matches_keep({pattern}, path);
        }))
      warnings.push_back("warning: --keep " + pattern + " matches no file of " +
                         where);
  return warnings;
}

void append_kept_files(Package& package, const std::vector<KeptFile>& files) {
  const PackageEntry* directory = nullptr;
  for (const KeptFile& kept : files) {
    if (kept.directory != directory) {
      directory = kept.directory;
      package.push_back(*directory);
    }
    package.push_back(mode_record(RecordKind::KeepExisting, kept.file.origin));
    package.push_back(kept.file);
    package.push_back(mode_record(RecordKind::Overwrite, kept.file.origin));
  }
}

namespace {

// The paths of every file of `release`, for the patterns to match.
std::vector<std::string> file_paths(const Release& release) {
  std::vector<std::string> paths;
  for (const auto& [path, held] : release.held)
    if (held.type == Type::File) paths.push_back(path);
  return paths;
}

}  // namespace

Result<UpdatePlan> plan_update(const UpdateRequest& request) {
  Result<Package> old_package = scan_tree(request.old_tree, request.options);
  Result<Package> new_package = scan_tree(request.new_tree, request.options);
  if (!old_package || !new_package) {
    ErrorList errors(request.new_tree.string());
    if (!old_package) errors.add(Error{old_package.error()});
    if (!new_package) errors.add(Error{new_package.error()});
    return errors.error();
  }
  Release old_release = index(std::move(*old_package));
  Release new_release = index(std::move(*new_package));
  std::vector<std::string> paths = file_paths(old_release);
  for (std::string& path : file_paths(new_release)) paths.push_back(path);
  std::vector<std::string> warnings = unmatched_keep_warnings(
      request.keep, paths,
      request.old_tree.string() + " or " + request.new_tree.string());
  UpdateRequest kept = request;
  if (kept.keep.empty()) kept.keep.push_back(kDefaultKeep);
  Result<UpdatePlan> plan =
      UpdatePlanner(kept, std::move(old_release), std::move(new_release))
          .run();
  if (plan)
    plan->notes.insert(plan->notes.begin(), warnings.begin(), warnings.end());
  return plan;
}

}  // namespace velk::pack
