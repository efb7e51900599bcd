// velk-pack's file input and output, one style for all of it: descriptors
// that close themselves, inputs that must be regular files and are opened so
// that no FIFO or device can hold velk-pack up, whole-file reads with a cap,
// directories worked in by name without following links, and errors as
// values whose messages start with the path they are about. The payload code
// that velk-pack shares with the installer reads its open files through
// `DescriptorSource`. The output file that appears only when complete is
// `ReplacingFile` (replacing_file.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/source.h"
#include "tools/result.h"
#include "tools/unique_fd.h"

namespace velk::pack {

// "SHOWN: WHAT: " and the system's reason for the last failed call.
Error system_error(std::string_view shown, std::string_view what);

// "a directory", "a FIFO", ... for messages about what a path turned out to
// be.
std::string describe_file_type(mode_t mode);

// Writes all of `bytes`, going on after an interrupted or short write.
// False with errno set when the rest cannot be written.
bool write_fully(int fd, std::span<const unsigned char> bytes);

// Reads into `buffer` until it is full or the file ends, going on after an
// interrupted or short read. The bytes read, or -1 with errno set.
ssize_t read_fully(int fd, std::span<unsigned char> buffer);

// A regular file open for reading.
class InputFile {
 public:
  // Opens `path` without waiting on a FIFO or device, then refuses anything
  // that is not a regular file. `role` ("the script", "the stub") says in
  // messages what the file was wanted for; `shown` names it (its path when
  // empty).
  static Result<InputFile> open(const std::filesystem::path& path,
                                std::string_view role,
                                std::string shown = {});
  // As open(), for a caller that names the file itself: an error says only
  // what is wrong ("cannot read: it is a FIFO, not a regular file").
  static Result<InputFile> open_unnamed(const std::filesystem::path& path,
                                        std::string_view role);

  int fd() const { return fd_.get(); }
  const std::string& shown() const { return shown_; }
  // As fstat found it on opening.
  const struct stat& info() const { return info_; }

  // Reads from the read position into `buffer`; fewer bytes only at the
  // end of the file.
  Result<size_t> read(std::span<unsigned char> buffer);
  // The whole file from its read position, or an error when it holds more
  // than `limit` bytes.
  Result<std::vector<unsigned char>> read_all(uint64_t limit);

 private:
  InputFile(UniqueFd fd, std::string shown, std::string reading,
            const struct stat& info);
  Error failure(std::string_view what) const;

  UniqueFd fd_;
  std::string shown_;
  std::string reading_;  // "cannot read the script", for messages
  struct stat info_;
};

// The whole of the regular file `path`, at most `limit` bytes of it.
Result<std::vector<unsigned char>> read_regular_file(
    const std::filesystem::path& path, std::string_view role, uint64_t limit);

// What a directory lists, "." and ".." left out: each name with its type as
// lstat gives it, so that a symbolic link shows as a link.
struct DirectoryEntry {
  std::string name;
  mode_t mode;
};
Result<std::vector<DirectoryEntry>> list_directory(
    const std::filesystem::path& path);

// A directory held open: names are looked up inside it, one step at a time,
// and never through a symbolic link, so nothing that stands in it can lead
// a write elsewhere. Errors carry only the system's reason; the caller
// knows which record or path asked.
class Directory {
 public:
  // Creates `path` when it is missing.
  static Result<Directory> open_or_create(const std::filesystem::path& path);

  // The subdirectory `name` ("." for this one again); "it is a symbolic
  // link" when one stands there.
  Result<Directory> enter(const std::string& name) const;
  // Creates the subdirectory `name`; true when it was made, false when a
  // directory (not a link to one) was there already.
  Result<bool> make_directory(const std::string& name) const;
  // A new empty file `name` in place of whatever non-directory was there,
  // so that a hard link to a file elsewhere is never written through.
  Result<UniqueFd> replace_file(const std::string& name) const;
  // The file `name` for a new stamp: kept when it is a regular file that
  // only this directory holds, replaced by a new empty one when it is linked
  // from elsewhere too or is no regular file, created when missing. A
  // symbolic link is refused.
  Result<UniqueFd> open_to_stamp(const std::string& name) const;

 private:
  explicit Directory(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<UniqueFd> open_file(const std::string& name, int flags) const;

  UniqueFd fd_;
};

// An installer file velk-pack opened, read at chosen offsets by the payload
// code that velk-pack shares with the installer.
class DescriptorSource final : public PayloadSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  int64_t source_length() override;
  long source_read_at(int64_t offset, void* buffer, size_t count) override;

 private:
  int fd_;
};

// Sets the last-write time of the file open as `fd` (the access time stays).
bool set_modified(int fd, time_t when);

// Flushes standard output; an error when anything written to it was lost,
// as when it is a full disk or a closed pipe.
Status finish_standard_output();

}  // namespace velk::pack
