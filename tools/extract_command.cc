#include "tools/extract_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "payload/extension.h"
#include "platform/posix/posix_names.h"
#include "tools/counted.h"
#include "tools/cp437_text.h"
#include "tools/file_io.h"
#include "tools/installer_file.h"
#include "tools/list_command.h"
#include "tools/record_names.h"
#include "tools/stamp.h"

namespace velk::pack {
namespace {

// One step of a record path: its native name, and the record's bytes shown
// as glyphs for messages.
struct Part {
  std::string native;
  std::string shown;
};

using Parts = std::vector<Part>;

// The parts of a record path; "." parts and empty ones name no step and are
// left out.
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
      parts.push_back({native, cp437_for_display(part)});
    start = end + 1;
  }
  return parts;
}

// The parts of a long path, already checked to be plain names joined by
// single slashes.
Parts long_parts(std::string_view path) {
  Parts parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string part(path.substr(start, end - start));
    parts.push_back({part, text_for_display(part)});
    start = end + 1;
  }
  return parts;
}

// Records that cannot be carried out named one a line, up to this many; the
// others are counted. An installer of millions of such records would
// otherwise fill the memory with their lines.
constexpr size_t kProblemsNamedAtMost = 100;

struct Counts {
  int files = 0;
  int directories = 0;
  int touched = 0;
  int links = 0;
  int not_carried_out = 0;
  int removals = 0;  // RemoveDirectory records, not carried out either
};

class Extraction {
 public:
  Extraction(const InstallerFile& installer, Directory root)
      : installer_(installer), root_(std::move(root)) {}

  void carry_out(const Item& item) {
    if (item.link) return link(item);
    // What an update expects of an installed release says nothing about
    // a directory being filled.
    if (item.expected) return;
    if (item.remove_directory) {
      ++counts_.removals;
      return;
    }
    // A solid block's own record: its members follow as items of their own.
    if (item.block) return;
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
  // The lines that name the records not carried out, and one that counts
  // those past the first kProblemsNamedAtMost.
  std::vector<std::string> problems() const {
    std::vector<std::string> lines = problems_;
    if (unnamed_problems_ > 0)
      lines.push_back("and " +
                      counted(unnamed_problems_, "more record", "more records") +
                      " not carried out");
    return lines;
  }

 private:
  void directory(const Item& item) {
    // Like the installer: the destination changes even if creation fails.
    dest_ = {item.at.record.name, item.long_name};
    std::optional<Parts> parts =
        item.long_name.empty() ? checked_parts(item, item.at.record.name)
                               : long_parts(item.long_name);
    if (!parts || parts->empty()) return;
    std::optional<Directory> parent = open_parent(item, *parts);
    if (!parent) return;
    Result<bool> made = parent->make_directory(parts->back().native);
    if (!made) {
      problem(item, "cannot create the directory: " + made.error());
      return;
    }
    if (*made) ++counts_.directories;
    if (!item.mode && !item.seconds) return;
    // Its mode and time go on the directory itself, reached without
    // following a link.
    Result<Directory> made_dir = parent->enter(parts->back().native);
    if (!made_dir) return;
    if (item.mode) set_permissions(made_dir->fd(), *item.mode);
    if (item.seconds) set_modified(made_dir->fd(), *item.seconds);
  }

  void file(const Item& item) {
    std::optional<UniqueFd> member =
        open_member(item, &Directory::replace_file);
    if (!member) return;
    Status copied = installer_.read_member(
        item, [&](std::span<const unsigned char> bytes) -> Status {
          if (write_fully(member->get(), bytes)) return success();
          return Error{std::string("cannot write the file: ") +
                       std::strerror(errno)};
        });
    if (!copied) {
      problem(item, copied.error());
      return;
    }
    set_stamp(member->get(), item);
    if (item.mode) set_permissions(member->get(), *item.mode);
    ++counts_.files;
  }

  void touch(const Item& item) {
    std::optional<UniqueFd> member =
        open_member(item, &Directory::open_to_stamp);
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
    std::optional<Directory> parent = open_parent(item, *parts);
    if (!parent) return;
    const std::string& name = parts->back().native;
    Status made = parent->make_link(name, item.link_target);
    if (!made) {
      problem(item, "cannot make the link: " + made.error());
      return;
    }
    if (item.seconds) parent->set_entry_time(name, *item.seconds);
    ++counts_.links;
  }

  // Opens the file of a File or Touch record in the destination directory
  // with `open`, the Directory call that says what may be kept of what
  // stands there.
  using Opener = Result<UniqueFd> (Directory::*)(const std::string&) const;
  std::optional<UniqueFd> open_member(const Item& item, Opener open) {
    std::optional<Parts> parts = member_parts(item);
    if (!parts) return std::nullopt;
    std::optional<Directory> parent = open_parent(item, *parts);
    if (!parent) return std::nullopt;
    Result<UniqueFd> member = ((*parent).*open)(parts->back().native);
    if (!member)
      return problem(item, "cannot write the file: " + member.error());
    return std::move(*member);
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
      parts->push_back({item.long_name, text_for_display(item.long_name)});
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
  std::optional<Directory> open_parent(const Item& item, const Parts& parts) {
    Result<Directory> dir = root_.enter(".");
    for (size_t i = 0; dir && i + 1 < parts.size(); ++i) {
      Result<Directory> next = dir->enter(parts[i].native);
      if (!next)
        return problem(item, "cannot enter \"" + parts[i].shown +
                                 "\": " + next.error());
      dir = std::move(next);
    }
    if (!dir)
      return problem(item, "cannot open the directory: " + dir.error());
    return std::move(*dir);
  }

  // A stamp no calendar or clock can show is passed over, as the installer
  // does.
  void set_stamp(int fd, const Item& item) {
    std::optional<int64_t> when =
        item.seconds ? item.seconds
                     : time_from_stamp(
                           {item.at.record.date, item.at.record.time, {}});
    if (when) set_modified(fd, static_cast<time_t>(*when));
  }

  // Notes why `item` was not carried out; returns nothing for callers that
  // hand back what they could not open.
  std::nullopt_t problem(const Item& item, const std::string& what) {
    if (problems_.size() == kProblemsNamedAtMost) {
      ++unnamed_problems_;
      return std::nullopt;
    }
    std::string kind =
        item.link ? "Link" : record_kind_name(item.at.record.kind);
    problems_.push_back("record " + std::to_string(item.number) +
                        " at offset " + std::to_string(item.offset) + " (" +
                        kind + " \"" + text_for_display(item.shown_name()) +
                        "\"): " + what);
    return std::nullopt;
  }

  const InstallerFile& installer_;
  Directory root_;
  RecordName dest_ = {".", {}};
  Counts counts_;
  std::vector<std::string> problems_;
  uint64_t unnamed_problems_ = 0;
};

std::string describe_counts(const Counts& counts) {
  std::string links =
      counts.links > 0 ? ", " + counted(counts.links, "link") : "";
  return counted(counts.files, "file") + ", " +
         counted(counts.directories, "new directory", "new directories") +
         ", " + std::to_string(counts.touched) + " touched" + links + "; " +
         counted(counts.not_carried_out, "Execute or Delete record",
                 "Execute and Delete records") +
         " not carried out" +
         (counts.removals > 0
              ? ", nor " + counted(counts.removals, "RemoveDirectory record")
              : "");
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
  // Every member is read and checked, every block decoded, before DIR is
  // made or a byte written in it: a damaged member found while extracting
  // would already have been written over what stood there.
  Status undamaged = file->undamaged(kDamageNamedAtMost);
  if (!undamaged) return undamaged;
  Result<Directory> root = Directory::open_or_create(dir);
  if (!root) return Error{root.error()};
  Extraction extraction(*file, std::move(*root));
  Status walked = file->for_each_item(
      [&](const Item& item) { extraction.carry_out(item); });
  out << dir.string() << ": " << describe_counts(extraction.counts()) << '\n';
  std::vector<std::string> problems = extraction.problems();
  if (!walked) problems.push_back(walked.error());
  if (!problems.empty()) return Error{joined_lines(problems)};
  return success();
}

}  // namespace velk::pack
