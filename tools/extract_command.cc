#include "tools/extract_command.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/posix_file_system.h"
#include "payload/extension.h"
#include "platform/posix/posix_names.h"
#include "tools/counted.h"
#include "tools/cp437_text.h"
#include "tools/installer_file.h"
#include "tools/list_command.h"
#include "tools/record_names.h"
#include "tools/unique_fd.h"

namespace velk::pack {
namespace {

using Parts = std::vector<std::string>;

// The native names of the parts of a record path; "." parts and empty ones
// name no step and are left out.
Parts native_parts(std::string_view name) {
  Parts parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string part(name.substr(start, end - start));
    // A part comes from one name field: at most 14 bytes, each of which
    // takes at most three in UTF-8, so the conversion always fits.
    char native[kNameFieldSize * 3 + 1];
    if (!part.empty() && part != "." &&
        native_text_from_payload(part.c_str(), native, sizeof native))
      parts.emplace_back(native);
    start = end + 1;
  }
  return parts;
}

std::string errno_text() { return std::strerror(errno); }

// Why `name` in `dir` could not be opened as a directory just now.
std::string why_not_entered(int dir, const char* name) {
  std::string error = errno_text();
  struct stat info;
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    return "it is a symbolic link";
  return error;
}

// The parts of a long path: already checked to be plain names joined by
// single slashes.
Parts long_parts(std::string_view path) {
  Parts parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct Counts {
  int files = 0;
  int directories = 0;
  int touched = 0;
  int links = 0;
  int not_carried_out = 0;
};

class Extraction {
 public:
  Extraction(const InstallerFile& installer, UniqueFd root)
      : installer_(installer), root_(std::move(root)) {}

  void carry_out(const Item& item) {
    if (item.link) return link(item);
    switch (static_cast<RecordKind>(item.at.record.kind)) {
      case RecordKind::Directory:
        return directory(item);
      case RecordKind::File:
        return file(item);
      case RecordKind::Touch:
        return touch(item);
      case RecordKind::Execute:
      case RecordKind::Delete:
        ++counts_.not_carried_out;
        return;
      default:
        return;
    }
  }

  const Counts& counts() const { return counts_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void directory(const Item& item) {
    // Like the installer: the destination changes even if creation fails.
    dest_ = {item.at.record.name, item.long_name};
    std::optional<Parts> parts = path_parts(item);
    if (!parts || parts->empty()) return;
    std::optional<UniqueFd> parent = open_parent(item, *parts);
    if (!parent) return;
    const char* last = parts->back().c_str();
    if (::mkdirat(parent->get(), last, 0777) == 0) {
      ++counts_.directories;
    } else if (errno != EEXIST) {
      problem(item, "cannot create the directory: " + errno_text());
      return;
    }
    UniqueFd made(::openat(parent->get(), last,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid()) {
      problem(item, "cannot create the directory: something else has that "
                    "name");
      return;
    }
    if (item.mode) files_.file_set_permissions(handle(made), *item.mode);
    if (item.seconds) files_.file_set_exact_time(handle(made), *item.seconds);
  }

  void file(const Item& item) {
    std::optional<UniqueFd> member = open_member(item, O_CREAT | O_EXCL, true);
    if (!member) return;
    Status copied = installer_.read_member(
        item.at, [&](auto bytes) { return write_all(member->get(), bytes); });
    if (!copied) {
      problem(item, copied.error());
      return;
    }
    set_stamp(member->get(), item);
    if (item.mode) files_.file_set_permissions(handle(*member), *item.mode);
    ++counts_.files;
  }

  void touch(const Item& item) {
    std::optional<UniqueFd> member = open_member(item, O_CREAT, false);
    if (!member) return;
    set_stamp(member->get(), item);
    ++counts_.touched;
  }

  // A link, made only when it leads to a place inside DIR: its ".." parts
  // climb no higher than its directory lies. No directory on the way to it
  // is a link, so that is where it really lies.
  void link(const Item& item) {
    std::optional<Parts> parts = member_parts(item);
    if (!parts) return;
    if (link_target_ups(item.link_target.c_str()) + 1 > parts->size()) {
      problem(item, "refused: the link would lead out of the directory");
      return;
    }
    std::optional<UniqueFd> parent = open_parent(item, *parts);
    if (!parent) return;
    const char* last = parts->back().c_str();
    struct stat info;
    if (::fstatat(parent->get(), last, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode))
      ::unlinkat(parent->get(), last, 0);
    if (::symlinkat(item.link_target.c_str(), parent->get(), last) != 0) {
      problem(item, "cannot make the link: " + errno_text());
      return;
    }
    if (item.seconds) {
      struct timespec stamps[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(*item.seconds), 0}};
      ::utimensat(parent->get(), last, stamps, AT_SYMLINK_NOFOLLOW);
    }
    ++counts_.links;
  }

  // Opens the file of a File or Touch record in the destination directory
  // for writing; `replace` removes what was there first, so that a hard
  // link to a file elsewhere is not written through.
  std::optional<UniqueFd> open_member(const Item& item, int flags,
                                      bool replace) {
    std::optional<Parts> parts = member_parts(item);
    if (!parts) return std::nullopt;
    std::optional<UniqueFd> parent = open_parent(item, *parts);
    if (!parent) return std::nullopt;
    const char* last = parts->back().c_str();
    if (replace) ::unlinkat(parent->get(), last, 0);
    UniqueFd member(::openat(parent->get(), last,
                             O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0666));
    if (!member.valid())
      return problem(item, "cannot write the file: " + errno_text());
    return member;
  }

  // The parts of a Directory item's path, or nothing when it would lead out
  // of DIR.
  std::optional<Parts> path_parts(const Item& item) {
    if (!item.long_name.empty()) return long_parts(item.long_name);
    return checked_parts(item, item.at.record.name);
  }

  // The parts of a File, Touch or Link item's path: the destination's and
  // its own name. Names of the original format are checked joined, as the
  // installer joins them.
  std::optional<Parts> member_parts(const Item& item) {
    std::optional<Parts> parts;
    if (dest_.long_name.empty() && item.long_name.empty())
      parts = checked_parts(item, dest_.name + "\\" + item.at.record.name);
    else if (dest_.long_name.empty())
      parts = checked_parts(item, dest_.name);
    else
      parts = long_parts(dest_.long_name);
    if (!parts) return std::nullopt;
    if (!item.long_name.empty()) {
      parts->push_back(item.long_name);
    } else if (!dest_.long_name.empty()) {
      std::optional<Parts> own = checked_parts(item, item.at.record.name);
      if (!own) return std::nullopt;
      parts->insert(parts->end(), own->begin(), own->end());
    }
    if (parts->empty()) return problem(item, "not a file name");
    return parts;
  }

  std::optional<Parts> checked_parts(const Item& item,
                                     const std::string& path) {
    if (std::optional<std::string> why = reason_name_leaves_directory(path))
      return problem(item,
                     "refused: \"" + cp437_for_display(path) + "\" " + *why);
    return native_parts(path);
  }

  // The directory that holds the last of `parts`, reached one step at a
  // time without following a symbolic link.
  std::optional<UniqueFd> open_parent(const Item& item, const Parts& parts) {
    UniqueFd dir(::dup(root_.get()));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const char* part = parts[i].c_str();
      UniqueFd next(::openat(dir.get(), part,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid())
        return problem(item, "cannot enter \"" + text_for_display(parts[i]) +
                                 "\": " + why_not_entered(dir.get(), part));
      dir = std::move(next);
    }
    return dir;
  }

  Status write_all(int fd, std::span<const unsigned char> bytes) {
    if (files_.file_write(static_cast<FileHandle>(fd), bytes.data(),
                          bytes.size()) != static_cast<long>(bytes.size()))
      return Error{"cannot write the file: " + errno_text()};
    return success();
  }

  // A stamp no clock can show is passed over, as the installer does.
  void set_stamp(int fd, const Item& item) {
    if (item.seconds)
      files_.file_set_exact_time(static_cast<FileHandle>(fd), *item.seconds);
    else
      files_.file_set_write_time(static_cast<FileHandle>(fd),
                                 item.at.record.date, item.at.record.time);
  }

  static FileHandle handle(const UniqueFd& fd) {
    return static_cast<FileHandle>(fd.get());
  }

  // Notes why `item` was not carried out; returns nothing for callers that
  // hand back what they could not open.
  std::nullopt_t problem(const Item& item, const std::string& what) {
    std::string kind =
        item.link ? "Link" : record_kind_name(item.at.record.kind);
    problems_.push_back("record " + std::to_string(item.number) +
                        " at offset " + std::to_string(item.offset) + " (" +
                        kind + " \"" + text_for_display(item.shown_name()) +
                        "\"): " + what);
    return std::nullopt;
  }

  const InstallerFile& installer_;
  PosixFileSystem files_;
  UniqueFd root_;
  RecordName dest_ = {".", {}};
  Counts counts_;
  std::vector<std::string> problems_;
};

Result<UniqueFd> open_target(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    return Error{"cannot create " + dir.string() + ": " + errno_text()};
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid())
    return Error{"cannot open " + dir.string() + ": " + errno_text()};
  return root;
}

std::string describe_counts(const Counts& counts) {
  std::string links =
      counts.links > 0 ? ", " + counted(counts.links, "link") : "";
  return counted(counts.files, "file") + ", " +
         counted(counts.directories, "new directory", "new directories") +
         ", " + std::to_string(counts.touched) + " touched" + links + "; " +
         counted(counts.not_carried_out, "Execute or Delete record",
                 "Execute and Delete records") +
         " not carried out";
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

Status extract_installer(const std::filesystem::path& installer,
                         const std::filesystem::path& dir, std::ostream& out) {
  Result<InstallerFile> file = InstallerFile::open(installer);
  if (!file) return Error{file.error()};
  Result<UniqueFd> root = open_target(dir);
  if (!root) return Error{root.error()};
  Extraction extraction(*file, std::move(*root));
  for (const Item& item : file->items()) extraction.carry_out(item);
  out << dir.string() << ": " << describe_counts(extraction.counts()) << '\n';
  if (!extraction.problems().empty())
    return Error{joined_lines(extraction.problems())};
  return success();
}

}  // namespace velk::pack
