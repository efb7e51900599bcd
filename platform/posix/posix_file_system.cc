#include "platform/posix/posix_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/packed_stamp.h"
#include "platform/posix/posix_names.h"

namespace velk {
namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

int fd_of(FileHandle file) { return static_cast<int>(file); }
FileHandle handle_of(int fd) {
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return O_RDONLY;
    case OpenMode::WriteKeep:
      return O_WRONLY | O_CREAT;
    case OpenMode::WriteTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

}  // namespace

mode_t PosixFileSystem::new_file_write_bits() {
  if (!umask_known_) {
    // umask() can only be read by setting it; put it straight back.
    mode_t mask = umask(022);
    umask(mask);
    new_file_write_bits_ = kAllWriteBits & ~mask;
    umask_known_ = true;
  }
  return new_file_write_bits_;
}

bool PosixFileSystem::path_from_payload(const char* name, char* out,
                                        size_t capacity) {
  return native_path_from_payload(name, out, capacity);
}

FileHandle PosixFileSystem::file_open(const char* path, OpenMode mode) {
  // Children started by Execute records have no business with our files.
  // openat, not open: musl's open follows O_CLOEXEC with an fcntl for
  // kernels that ignored the flag, one more call for every member.
  int fd;
  do {
    fd = openat(AT_FDCWD, path, open_flags(mode) | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return handle_of(fd);
}

long PosixFileSystem::file_read_at(FileHandle file, int64_t offset,
                                   void* buffer, size_t count) {
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd_of(file), at + done, count - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

long PosixFileSystem::file_write(FileHandle file, const void* buffer,
                                 size_t count) {
  const char* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = write(fd_of(file), at + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<size_t>(put);
  }
  return static_cast<long>(done);
}

int64_t PosixFileSystem::file_length(FileHandle file) {
  struct stat info;
  if (fstat(fd_of(file), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int PosixFileSystem::file_close(FileHandle file) {
  // After EINTR the descriptor is gone on Linux; closing again could hit a
  // descriptor opened meanwhile.
  return close(fd_of(file)) == 0 || errno == EINTR ? 0 : -1;
}

int PosixFileSystem::file_set_write_time(FileHandle file, uint16_t date,
                                         uint16_t time) {
  if (!stamp_is_possible(date, time)) return -1;
  StampFields fields = unpack_stamp(date, time);
  struct tm local = {};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;  // whatever the zone says for that day
  time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return -1;
  struct timespec stamps[2];
  stamps[0].tv_sec = 0;
  stamps[0].tv_nsec = UTIME_OMIT;  // the access time stays
  stamps[1].tv_sec = when;
  stamps[1].tv_nsec = 0;
  return futimens(fd_of(file), stamps) == 0 ? 0 : -1;
}

int PosixFileSystem::path_get_attributes(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  int bits = 0;
  if ((info.st_mode & S_IWUSR) == 0) bits |= kAttrReadOnly;
  if (S_ISDIR(info.st_mode)) bits |= kAttrDirectory;
  return bits;
}

int PosixFileSystem::path_set_attributes(const char* path, int bits) {
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  mode_t mode = info.st_mode & 07777;
  bool read_only = (info.st_mode & S_IWUSR) == 0;
  if ((bits & kAttrReadOnly) != 0)
    mode &= ~kAllWriteBits;
  else if (read_only)
    mode |= new_file_write_bits() | S_IWUSR;
  if (mode == (info.st_mode & 07777)) return 0;
  return chmod(path, mode) == 0 ? 0 : -1;
}

int PosixFileSystem::path_delete(const char* path) {
  return unlink(path) == 0 ? 0 : -1;
}

int PosixFileSystem::dir_create(const char* path) {
  return mkdir(path, 0777) == 0 ? 0 : -1;
}

int PosixFileSystem::own_file_delete(const char* path, FileHandle own) {
  // The name may have been given to another file while the installer ran
  // (a record that wrote a member of the same name, a copy put in its
  // place): only the file that was opened as the installer goes.
  struct stat opened;
  struct stat named;
  if (fstat(fd_of(own), &opened) != 0 || lstat(path, &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return -1;
  return unlink(path) == 0 ? 0 : -1;
}

}  // namespace velk
