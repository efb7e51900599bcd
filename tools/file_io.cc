/*
 * Wraps POSIX file calls in Result-returning helpers for the pack tools. InputFile opens only
 * regular files, without blocking during the open and with blocking afterward, and reads them up
 * to a size cap. Directory creates and opens entries relative to an open descriptor with
 * O_NOFOLLOW, so a symbolic link is never followed as the last step. write_fully, read_fully and
 * DescriptorSource retry interrupted calls and short transfers. Errors are messages built from
 * errno, led by the path as shown.
 */
#include "tools/file_io.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

namespace velk::pack {
namespace {

// read_all grows its buffer by this much for each read.
constexpr size_t kReadChunk = 64 * 1024;

// Takes the non-blocking mode back off: it was wanted only for the open.
bool make_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // If either fcntl call fails, this returns false with errno still set, and the callers turn that
  // into their message.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

Error system_error(std::string_view shown, std::string_view what) {
  // This must run while errno still holds the failing call's code.
  return Error{std::string(shown) + ": " + std::string(what) + ": " +
               std::strerror(errno)};
}

std::string describe_file_type(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

bool write_fully(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    // A partial write moves the span on, and EINTR is retried. A write of zero bytes is reported
    // as EIO, so a caller's strerror(errno) still means something.
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return true;
}

ssize_t read_fully(int fd, std::span<unsigned char> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    // The result is short only at end of file. On an error it returns -1, and the count of bytes
    // already read is lost.
    ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

Result<InputFile> InputFile::open(const std::filesystem::path& path,
                                  std::string_view role, std::string shown) {
  // With no name given, the path stands for the file in messages.
  if (shown.empty()) shown = path.string();
  Result<InputFile> file = open_unnamed(path, role);
  // open_unnamed's messages do not name the file, so the name is put in front of them here.
  if (!file) return Error{shown + ": " + file.error()};
  file->shown_ = std::move(shown);
  return file;
}

Result<InputFile> InputFile::open_unnamed(const std::filesystem::path& path,
                                          std::string_view role) {
  std::string reading = "cannot read";
  // With a role of "the script", messages begin "cannot read the script".
  if (!role.empty()) reading += " " + std::string(role);
  // O_NONBLOCK: a FIFO with no writer or a slow device must not hold the
  // open up before fstat shows that it is no regular file.
  UniqueFd fd(::open(path.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  // When the open failed, errno comes from open; otherwise it comes from fstat.
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
    return Error{reading + ": " + std::strerror(errno)};
  // A FIFO or device is refused here, before any read could wait on it.
  if (!S_ISREG(info.st_mode))
    return Error{reading + ": it is " + describe_file_type(info.st_mode) +
                 ", not a regular file"};
  // Reads after this point wait normally, so a short read means end of file.
  if (!make_blocking(fd.get()))
    return Error{reading + ": " + std::strerror(errno)};
  // The path stands as the shown name here; open() replaces it with the name it was given.
  return InputFile(std::move(fd), path.string(), std::move(reading), info);
}

InputFile::InputFile(UniqueFd fd, std::string shown, std::string reading,
                     const struct stat& info)
    : fd_(std::move(fd)),
      shown_(std::move(shown)),
      reading_(std::move(reading)),
      info_(info) {}

Error InputFile::failure(std::string_view what) const {
  return Error{shown_ + ": " + reading_ + ": " + std::string(what)};
}

Result<size_t> InputFile::read(std::span<unsigned char> buffer) {
  ssize_t got = read_fully(fd_.get(), buffer);
  if (got < 0) return failure(std::strerror(errno));
  return static_cast<size_t>(got);
}

Result<std::vector<unsigned char>> InputFile::read_all(uint64_t limit) {
  std::string too_large =
      "it is larger than the " + std::to_string(limit) + " bytes allowed";
  // The size from fstat refuses a file that is too large before anything is read.
  if (static_cast<uint64_t>(info_.st_size) > limit) return failure(too_large);
  std::vector<unsigned char> bytes;
  // The size may have changed since fstat; the cap holds whatever it is now.
  while (true) {
    size_t had = bytes.size();
    // Example: with a 70000-byte file, the first round fills all 65536 bytes and the second gets
    // 4464, fewer than a chunk, so it returns. A file of exactly 65536 bytes needs one more round
    // that reads 0.
    bytes.resize(had + kReadChunk);
    Result<size_t> got = read({bytes.data() + had, kReadChunk});
    if (!got) return Error{got.error()};
    bytes.resize(had + *got);
    // The check runs after each chunk, so a file that grew past the cap is refused once the bytes
    // read exceed it.
    if (bytes.size() > limit) return failure(too_large);
    if (*got < kReadChunk) return bytes;
  }
}

Result<std::vector<unsigned char>> read_regular_file(
    const std::filesystem::path& path, std::string_view role, uint64_t limit) {
  Result<InputFile> file = InputFile::open(path, role);
  if (!file) return Error{file.error()};
  return file->read_all(limit);
}

Result<std::vector<DirectoryEntry>> list_directory(
    const std::filesystem::path& path) {
  std::string shown = path.string();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return system_error(shown, "cannot read the directory");
  // After fdopendir the DIR owns the descriptor; releasing it here keeps it from being closed
  // twice.
  fd.release();  // closedir() closes it now
  std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
  std::vector<DirectoryEntry> entries;
  while (true) {
    // readdir returns null both at the end and on an error; errno is cleared so the check after
    // the loop can tell the two apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // The entry's own mode is taken, so a link is listed as a link and not as its target.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      return system_error((path / name).string(), "cannot read");
    entries.push_back({std::move(name), info.st_mode});
  }
  if (errno != 0) return system_error(shown, "cannot read the directory");
  return entries;
}

Result<Directory> Directory::open_or_create(
    const std::filesystem::path& path) {
  // An existing path passes here whatever it is; the O_DIRECTORY open below fails if it is not a
  // directory.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    return system_error(path.string(), "cannot create the directory");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return system_error(path.string(), "cannot open");
  return Directory(std::move(fd));
}

Result<Directory> Directory::enter(const std::string& name) const {
  UniqueFd next(::openat(fd_.get(), name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (next.valid()) return Directory(std::move(next));
  std::string reason = std::strerror(errno);
  struct stat info;
  // O_NOFOLLOW's ELOOP and ENOTDIR say less than this.
  if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    return Error{"it is a symbolic link"};
  return Error{reason};
}

Result<bool> Directory::make_directory(const std::string& name) const {
  // Returns true when the directory was made and false when one already stood there.
  if (::mkdirat(fd_.get(), name.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return Error{std::strerror(errno)};
  struct stat info;
  // The check does not follow links, so a link to a directory counts as something else.
  if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode))
    return Error{"something else has that name"};
  return false;
}

Result<UniqueFd> Directory::open_file(const std::string& name,
                                      int flags) const {
  // O_NONBLOCK: whatever stands there, the open never waits.
  UniqueFd fd(::openat(fd_.get(), name.c_str(),
                       O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                           O_CLOEXEC | flags,
                       0666));
  if (!fd.valid()) return Error{std::strerror(errno)};
  if (!make_blocking(fd.get())) return Error{std::strerror(errno)};
  return fd;
}

Result<UniqueFd> Directory::replace_file(const std::string& name) const {
  ::unlinkat(fd_.get(), name.c_str(), 0);
  // O_EXCL together with O_NOFOLLOW only ever creates a fresh file, never writing through whatever
  // stood there.
  return open_file(name, O_CREAT | O_EXCL);
}

Result<UniqueFd> Directory::open_to_stamp(const std::string& name) const {
  struct stat found;
  if (::fstatat(fd_.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
    return open_file(name, O_CREAT | O_EXCL);
  // Only a regular file with a single link is opened in place. A file with more hard links, or a
  // FIFO or device, is replaced, so the time stamp cannot reach a file that other names share.
  bool own = S_ISREG(found.st_mode) && found.st_nlink == 1;
  // A link is refused by O_NOFOLLOW and a directory by O_WRONLY below.
  if (!own && !S_ISLNK(found.st_mode) && !S_ISDIR(found.st_mode))
    return replace_file(name);
  // Flags 0 means no O_TRUNC: the contents stay and only the time is set.
  Result<UniqueFd> fd = open_file(name, 0);
  if (!fd) return fd;
  // Whatever stands there now must still be the file that was looked at.
  struct stat opened;
  if (::fstat(fd->get(), &opened) != 0) return Error{std::strerror(errno)};
  // Something may have been swapped in between fstatat and the open; device, inode and link count
  // must still match.
  if (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino ||
      opened.st_nlink != 1)
    return Error{"it changed while it was being opened"};
  return fd;
}

int64_t DescriptorSource::source_length() {
  struct stat info;
  if (::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

long DescriptorSource::source_read_at(int64_t offset, void* buffer,
                                      size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // pread leaves the file offset alone; it retries and stops early at end of file the same way
    // read_fully does.
    ssize_t got = ::pread(fd_, at + done, count - done,
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

bool set_modified(int fd, time_t when) {
  // UTIME_OMIT leaves the access time as it is; the modification time is set in whole seconds.
  struct timespec stamps[2] = {{0, UTIME_OMIT}, {when, 0}};
  return ::futimens(fd, stamps) == 0;
}

Status finish_standard_output() {
  // errno is cleared so that a failure that sets no errno gets the plain message.
  errno = 0;
  std::cout.flush();
  // Output may have gone through either the C++ stream or C stdio, so both are flushed and
  // checked.
  bool lost = std::cout.fail() || std::fflush(stdout) != 0 ||
              std::ferror(stdout) != 0;
  if (!lost) return success();
  if (errno == 0) return Error{"standard output: cannot write"};
  return system_error("standard output", "cannot write");
}

}  // namespace velk::pack
