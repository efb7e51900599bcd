#include "tools/extract_command.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

struct Counts {
  int files = 0;
  int directories = 0;
  int touched = 0;
  int not_carried_out = 0;
};

class Extraction {
 public:
  Extraction(const InstallerFile& installer, Directory root)
      : installer_(installer), root_(std::move(root)) {}

  void carry_out(const RecordAt& at) {
    switch (static_cast<RecordKind>(at.record.kind)) {
      case RecordKind::Directory:
        return directory(at);
      case RecordKind::File:
        return file(at);
      case RecordKind::Touch:
        return touch(at);
      case RecordKind::Execute:
      case RecordKind::Delete:
        ++counts_.not_carried_out;
        return;
      case RecordKind::KeepExisting:
      case RecordKind::Overwrite:
        return;
    }
  }

  const Counts& counts() const { return counts_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void directory(const RecordAt& at) {
    // Like the installer: the destination changes even if creation fails.
    dest_dir_ = at.record.name;
    std::optional<Parts> parts = checked_parts(at, at.record.name);
    if (!parts || parts->empty()) return;
    std::optional<Directory> parent = open_parent(at, *parts);
    if (!parent) return;
    Result<bool> made = parent->make_directory(parts->back().native);
    if (!made)
      problem(at, "cannot create the directory: " + made.error());
    else if (*made)
      ++counts_.directories;
  }

  void file(const RecordAt& at) {
    std::optional<UniqueFd> member = open_member(at, &Directory::replace_file);
    if (!member) return;
    Status copied = installer_.read_member(
        at, [&](std::span<const unsigned char> bytes) -> Status {
          if (write_fully(member->get(), bytes)) return success();
          return Error{std::string("cannot write the file: ") +
                       std::strerror(errno)};
        });
    if (!copied) {
      problem(at, copied.error());
      return;
    }
    set_stamp(member->get(), at);
    ++counts_.files;
  }

  void touch(const RecordAt& at) {
    std::optional<UniqueFd> member =
        open_member(at, &Directory::open_to_stamp);
    if (!member) return;
    set_stamp(member->get(), at);
    ++counts_.touched;
  }

  // Opens the file of a File or Touch record in the destination directory
  // with `open`, the Directory call that says what may be kept of what
  // stands there.
  using Opener = Result<UniqueFd> (Directory::*)(const std::string&) const;
  std::optional<UniqueFd> open_member(const RecordAt& at, Opener open) {
    std::optional<Parts> parts =
        checked_parts(at, dest_dir_ + "\\" + at.record.name);
    if (!parts) return std::nullopt;
    if (parts->empty()) return problem(at, "not a file name");
    std::optional<Directory> parent = open_parent(at, *parts);
    if (!parent) return std::nullopt;
    Result<UniqueFd> member = ((*parent).*open)(parts->back().native);
    if (!member) return problem(at, "cannot write the file: " + member.error());
    return std::move(*member);
  }

  std::optional<Parts> checked_parts(const RecordAt& at,
                                     const std::string& path) {
    if (std::optional<std::string> why = reason_name_leaves_directory(path))
      return problem(at,
                     "refused: \"" + cp437_for_display(path) + "\" " + *why);
    return native_parts(path);
  }

  // The directory that holds the last of `parts`, reached one step at a
  // time without following a symbolic link.
  std::optional<Directory> open_parent(const RecordAt& at, const Parts& parts) {
    Result<Directory> dir = root_.enter(".");
    for (size_t i = 0; dir && i + 1 < parts.size(); ++i) {
      Result<Directory> next = dir->enter(parts[i].native);
      if (!next)
        return problem(at, "cannot enter \"" + parts[i].shown +
                               "\": " + next.error());
      dir = std::move(next);
    }
    if (!dir) return problem(at, "cannot open the directory: " + dir.error());
    return std::move(*dir);
  }

  // A stamp no calendar or clock can show is passed over, as the installer
  // does.
  void set_stamp(int fd, const RecordAt& at) {
    if (std::optional<time_t> when =
            time_from_stamp({at.record.date, at.record.time}))
      set_modified(fd, *when);
  }

  // Notes why `at` was not carried out; returns nothing for callers that
  // hand back what they could not open.
  std::nullopt_t problem(const RecordAt& at, const std::string& what) {
    problems_.push_back("record " + std::to_string(at.number) + " at offset " +
                        std::to_string(at.offset) + " (" +
                        record_kind_name(at.record.kind) + " \"" +
                        cp437_for_display(at.record.name) + "\"): " + what);
    return std::nullopt;
  }

  const InstallerFile& installer_;
  Directory root_;
  std::string dest_dir_ = ".";
  Counts counts_;
  std::vector<std::string> problems_;
};

std::string describe_counts(const Counts& counts) {
  return counted(counts.files, "file") + ", " +
         counted(counts.directories, "new directory", "new directories") +
         ", " + std::to_string(counts.touched) + " touched; " +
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
  Result<Directory> root = Directory::open_or_create(dir);
  if (!root) return Error{root.error()};
  Extraction extraction(*file, std::move(*root));
  for (const RecordAt& at : file->records()) extraction.carry_out(at);
  out << dir.string() << ": " << describe_counts(extraction.counts()) << '\n';
  if (!extraction.problems().empty())
    return Error{joined_lines(extraction.problems())};
  return success();
}

}  // namespace velk::pack
