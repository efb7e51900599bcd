#include "platform/posix/posix_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "payload/format.h"
#include "platform/cp437.h"

namespace velk {
namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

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
  return cp437_path_to_native(name, out, capacity);
}

FileHandle PosixFileSystem::file_open(const char* path, OpenMode mode) {
  // Children started by Execute records have no business with our files.
  // openat, not open: musl's open follows O_CLOEXEC with an fcntl for
  // kernels that ignored the flag, one more call for every member.
  int fd;
  do {
    fd = openat(AT_FDCWD, path, open_flags(mode) | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

long PosixFileSystem::file_read(FileHandle file, void* buffer, size_t count) {
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(file, at + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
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
    ssize_t put = write(file, at + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<size_t>(put);
  }
  return static_cast<long>(done);
}

int64_t PosixFileSystem::file_seek(FileHandle file, int64_t offset,
                                   SeekFrom from) {
  off_t at = lseek(file, static_cast<off_t>(offset),
                   from == SeekFrom::Start ? SEEK_SET : SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t PosixFileSystem::file_tell(FileHandle file) {
  return file_seek(file, 0, SeekFrom::Current);
}

int64_t PosixFileSystem::file_length(FileHandle file) {
  struct stat info;
  if (fstat(file, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int PosixFileSystem::file_close(FileHandle file) {
  // After EINTR the descriptor is gone on Linux; closing again could hit a
  // descriptor opened meanwhile.
  return close(file) == 0 || errno == EINTR ? 0 : -1;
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
  return futimens(file, stamps) == 0 ? 0 : -1;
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

}  // namespace velk
