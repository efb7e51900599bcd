#include "tools/extract_command.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/posix_file_system.h"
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

struct Counts {
  int files = 0;
  int directories = 0;
  int touched = 0;
  int not_carried_out = 0;
};

class Extraction {
 public:
  Extraction(const InstallerFile& installer, UniqueFd root)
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
    std::optional<UniqueFd> parent = open_parent(at, *parts);
    if (!parent) return;
    const char* last = parts->back().c_str();
    if (::mkdirat(parent->get(), last, 0777) == 0) {
      ++counts_.directories;
      return;
    }
    if (errno != EEXIST) {
      problem(at, "cannot create the directory: " + errno_text());
      return;
    }
    struct stat info;
    if (::fstatat(parent->get(), last, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode))
      problem(at, "cannot create the directory: something else has that name");
  }

  void file(const RecordAt& at) {
    std::optional<UniqueFd> member = open_member(at, O_CREAT | O_EXCL, true);
    if (!member) return;
    Status copied = installer_.read_member(
        at, [&](auto bytes) { return write_all(member->get(), bytes); });
    if (!copied) {
      problem(at, copied.error());
      return;
    }
    set_stamp(member->get(), at);
    ++counts_.files;
  }

  void touch(const RecordAt& at) {
    std::optional<UniqueFd> member = open_member(at, O_CREAT, false);
    if (!member) return;
    set_stamp(member->get(), at);
    ++counts_.touched;
  }

  // Opens the file of a File or Touch record in the destination directory
  // for writing; `replace` removes what was there first, so that a hard
  // link to a file elsewhere is not written through.
  std::optional<UniqueFd> open_member(const RecordAt& at, int flags,
                                      bool replace) {
    std::optional<Parts> parts =
        checked_parts(at, dest_dir_ + "\\" + at.record.name);
    if (!parts) return std::nullopt;
    if (parts->empty()) return problem(at, "not a file name");
    std::optional<UniqueFd> parent = open_parent(at, *parts);
    if (!parent) return std::nullopt;
    const char* last = parts->back().c_str();
    if (replace) ::unlinkat(parent->get(), last, 0);
    UniqueFd member(::openat(parent->get(), last,
                             O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0666));
    if (!member.valid())
      return problem(at, "cannot write the file: " + errno_text());
    return member;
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
  std::optional<UniqueFd> open_parent(const RecordAt& at, const Parts& parts) {
    UniqueFd dir(::dup(root_.get()));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const char* part = parts[i].c_str();
      UniqueFd next(::openat(dir.get(), part,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid())
        return problem(at, "cannot enter \"" + parts[i] +
                               "\": " + why_not_entered(dir.get(), part));
      dir = std::move(next);
    }
    return dir;
  }

  Status write_all(int fd, std::span<const unsigned char> bytes) {
    if (files_.file_write(static_cast<FileHandle>(fd), bytes.data(), bytes.size()) !=
        static_cast<long>(bytes.size()))
      return Error{"cannot write the file: " + errno_text()};
    return success();
  }

  // A stamp no clock can show is passed over, as the installer does.
  void set_stamp(int fd, const RecordAt& at) {
    files_.file_set_write_time(static_cast<FileHandle>(fd), at.record.date, at.record.time);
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
  PosixFileSystem files_;
  UniqueFd root_;
  std::string dest_dir_ = ".";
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
  Result<UniqueFd> root = open_target(dir);
  if (!root) return Error{root.error()};
  Extraction extraction(*file, std::move(*root));
  for (const RecordAt& at : file->records()) extraction.carry_out(at);
  out << dir.string() << ": " << describe_counts(extraction.counts()) << '\n';
  if (!extraction.problems().empty())
    return Error{joined_lines(extraction.problems())};
  return success();
}

}  // namespace velk::pack
