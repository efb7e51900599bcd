#include "platform/posix/posix_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/packed_stamp.h"
#include "platform/posix/posix_names.h"
#include "platform/text_line.h"

namespace velk {
namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// Links followed in one look-up at most, as the kernel limits its own.
constexpr int kMaxLinks = 16;
// A member's temporary name until it is complete: longer than any payload
// name, so that no record can name it; partial_name_number follows.
constexpr char kPartialPrefix[] = ".velk-partial-";
// O_NONBLOCK: a FIFO or a device at the name must not hold the installer.
constexpr int kWriteFlags =
    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kCreateFlags =
    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int fd_of(FileHandle file) { return static_cast<int>(file); }
FileHandle handle_of(int fd) {
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}
int fd_of(DirHandle dir) {
  return dir == kCurrentDir ? AT_FDCWD : static_cast<int>(dir);
}

int open_at(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir, name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_plain_name(const char* name) {
  return name[0] != 0 && strchr(name, '/') == nullptr;
}

bool copy_text(char* out, size_t capacity, const char* text) {
  size_t length = strlen(text);
  if (length >= capacity) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(out, text, length + 1);
  return true;
}

void enter(PosixFileSystem::Found* found, int dir) {
  if (found->owns_dir) close(found->dir);
  found->dir = dir;
  found->owns_dir = true;
}

}  // namespace

PosixFileSystem::Found::~Found() {
  if (owns_dir) close(dir);
}

PosixFileSystem::PosixFileSystem() : euid_(geteuid()) {}

mode_t PosixFileSystem::umask_bits() {
  if (!umask_known_) {
    // umask() can only be read by setting it; put it straight back.
    umask_ = umask(022);
    umask(umask_);
    umask_known_ = true;
  }
  return umask_;
}

mode_t PosixFileSystem::new_file_write_bits() {
  return kAllWriteBits & ~umask_bits();
}

mode_t PosixFileSystem::applied_mode(unsigned mode) {
  mode_t bits = static_cast<mode_t>(mode) & (S_ISVTX | 0777);
  return euid_ == 0 ? bits : bits & ~umask_bits();
}

bool PosixFileSystem::trusts_link_of(uid_t owner) const {
  // Only the running user and root can make links that root owns: no one
  // else can lead the installer anywhere through them.
  return owner == euid_ || owner == 0;
}

bool PosixFileSystem::may_change(const struct stat& file) const {
  // Anyone else's file may have been planted to be changed by its owner
  // after the installation, or be a name of a file outside. A file with
  // other names is the running user's to change only when that user is not
  // root: root owns every system file.
  return S_ISREG(file.st_mode) && file.st_uid == euid_ &&
         (file.st_nlink <= 1 || euid_ != 0);
}

PosixFileSystem::LinkKind PosixFileSystem::read_link(int dir,
                                                     const char* name,
                                                     char* target,
                                                     size_t capacity) {
  // The link is held open while its owner is checked and it is read, so
  // that the link read is the one checked.
  int pin = open_at(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pin < 0) return errno == ENOENT ? LinkKind::NotALink : LinkKind::Failed;
  struct stat info;
  LinkKind kind = LinkKind::Failed;
  if (fstat(pin, &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      kind = LinkKind::NotALink;
    } else if (!trusts_link_of(info.st_uid)) {
      kind = LinkKind::Foreign;
    } else {
      ssize_t length = readlinkat(pin, "", target, capacity - 1);
      if (length > 0 && static_cast<size_t>(length) < capacity - 1) {
        target[length] = 0;
        kind = LinkKind::Trusted;
      }
    }
  }
  close(pin);
  return kind;
}

bool PosixFileSystem::find(int base, const char* path, bool follow_last,
                           Found* found) {
  char rest[PATH_MAX];    // what is still to be looked up
  char target[PATH_MAX];  // a trusted link's contents
  if (!copy_text(rest, sizeof rest, path)) return false;
  found->dir = base;
  int links = 0;
  char* at = rest;
  for (;;) {
    if (*at == '/') {
      int root = open_at(AT_FDCWD, "/", kDirectoryFlags);
      if (root < 0) return false;
      enter(found, root);
    }
    while (*at == '/') ++at;
    char* end = at + strcspn(at, "/");
    char* next = end;
    while (*next == '/') ++next;
    bool last = *next == 0;
    *end = 0;
    const char* step = *at == 0 ? "." : at;
    if (last) {
      if (!copy_text(found->name, sizeof found->name, step)) return false;
      if (!follow_last) return true;
    } else {
      int dir = open_at(found->dir, step, kDirectoryFlags);
      if (dir >= 0) {
        enter(found, dir);
        at = next;
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return false;
    }
    LinkKind kind = read_link(found->dir, step, target, sizeof target);
    if (kind == LinkKind::Failed) return false;
    if (kind == LinkKind::Foreign && last) {
      found->foreign_link = true;
      return true;
    }
    if (kind != LinkKind::Trusted) {
      if (last) return true;
      errno = kind == LinkKind::Foreign ? EPERM : ENOTDIR;
      return false;
    }
    if (++links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    // Go on with the link's contents in the place of its name.
    char joined[PATH_MAX];
    TextLine whole(joined, sizeof joined);
    whole.text(target);
    if (!last) whole.text("/").text(next);
    if (!whole.whole()) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(rest, joined, whole.length() + 1);
    at = rest;
  }
}

bool PosixFileSystem::find_name(int dir, const char* name, Found* found) {
  // Usually a plain name in a directory already open: nothing to look up.
  if (is_plain_name(name)) {
    found->dir = dir;
    return copy_text(found->name, sizeof found->name, name);
  }
  return find(dir, name, false, found);
}

int PosixFileSystem::stat_name(int dir, const char* name, struct stat* info) {
  // The name itself, then what a trusted link there leads to; anyone
  // else's link is looked at as a link.
  if (is_plain_name(name)) {
    if (fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(info->st_mode)) return 0;
  }
  Found found;
  if (!find(dir, name, true, &found)) return -1;
  return fstatat(found.dir, found.name, info, AT_SYMLINK_NOFOLLOW);
}

bool PosixFileSystem::path_from_payload(const char* name, char* out,
                                        size_t capacity) {
  return native_path_from_payload(name, out, capacity);
}

bool PosixFileSystem::path_from_long_name(const char* name, char* out,
                                          size_t capacity) {
  // Already this system's own spelling.
  size_t length = strlen(name);
  if (length >= capacity) return false;
  memcpy(out, name, length + 1);
  return true;
}

bool PosixFileSystem::path_exists(const char* path) {
  struct stat info;
  return fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

FileHandle PosixFileSystem::file_open(DirHandle dir, const char* name,
                                      OpenMode mode) {
  // Children started by Execute records have no business with our files.
  switch (mode) {
    case OpenMode::Read:
      return handle_of(open_at(fd_of(dir), name, O_RDONLY | O_CLOEXEC |
                                                     O_NOCTTY));
    case OpenMode::WriteKeep:
      return open_for_writing(fd_of(dir), name, false);
    case OpenMode::WriteTruncate:
      return open_for_writing(fd_of(dir), name, true);
    case OpenMode::WriteWhole:
      return open_whole(fd_of(dir), name);
    case OpenMode::CreateNew: {
      Found found;
      if (!find_name(fd_of(dir), name, &found)) return kNoFile;
      return handle_of(open_at(found.dir, found.name, kCreateFlags));
    }
  }
  return kNoFile;
}

FileHandle PosixFileSystem::open_for_writing(int dir, const char* name,
                                             bool truncate) {
  Found found;
  if (is_plain_name(name)) {
    int fd = open_for_writing_at(dir, name, kWriteFlags);
    if (fd >= 0 || errno != ELOOP) {
      found.dir = dir;
      copy_text(found.name, sizeof found.name, name);
      return handle_of(settle_written_file(fd, found, truncate));
    }
  }
  // A link at the name, or a path: look it up step by step.
  if (!find(dir, name, true, &found)) return kNoFile;
  int flags = kWriteFlags;
  if (found.foreign_link) {
    // Replaced, never followed: the new file must be ours alone.
    if (unlinkat(found.dir, found.name, 0) != 0) return kNoFile;
    flags |= O_EXCL;
  }
  return handle_of(
      settle_written_file(open_for_writing_at(found.dir, found.name, flags),
                          found, truncate));
}

int PosixFileSystem::settle_written_file(int fd, const Found& found,
                                         bool truncate) {
  struct stat info;
  // A file its permissions keep from being opened to write is looked at by
  // its name: it is opened once it is known to be the user's to change.
  bool looked = fd >= 0 ? fstat(fd, &info) == 0
                        : errno == EACCES &&
                              fstatat(found.dir, found.name, &info,
                                      AT_SYMLINK_NOFOLLOW) == 0;
  if (!looked || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    errno = EINVAL;
    return -1;
  }
  if (!may_change(info)) {
    if (fd >= 0) close(fd);
    // Its contents are to be kept, and they are another name's or another
    // user's: a new file in its place would lose them under this name, and
    // the stamp would reach the file. It is left as it is.
    if (!truncate) {
      errno = EPERM;
      return -1;
    }
    if (unlinkat(found.dir, found.name, 0) != 0) return -1;
    return open_at(found.dir, found.name, kWriteFlags | O_EXCL);
  }
  if (fd < 0) {
    // The user's own read-only file: writable first, then opened and
    // looked at once more.
    if (change_mode(found.dir, found.name, 0) != 0) return -1;
    fd = open_at(found.dir, found.name, kWriteFlags);
    return fd < 0 ? -1 : settle_written_file(fd, found, truncate);
  }
  if ((truncate && info.st_size > 0 && ftruncate(fd, 0) != 0) ||
      ((info.st_mode & S_IWUSR) == 0 &&
       fchmod(fd, writable_mode(info.st_mode)) != 0)) {
    // Root opens a read-only file all the same; it must end up writable.
    close(fd);
    return -1;
  }
  // O_NONBLOCK stays: Linux ignores it for a regular file (a write to one
  // waits for the disk either way), so clearing it would only cost a
  // system call a file.
  return fd;
}

FileHandle PosixFileSystem::open_whole(int dir, const char* name) {
  if (whole_.file >= 0) return kNoFile;  // one at a time
  Found found;
  // The destination's own directory, a trusted link followed to its file;
  // anyone else's link at the name is replaced by the rename.
  if (!find(dir, name, true, &found)) return kNoFile;
  char temporary[NAME_MAX + 1];
  TextLine(temporary, sizeof temporary)
      .text(kPartialPrefix)
      .number(partial_name_number(found.name));
  int fd = open_at(found.dir, temporary, kCreateFlags);
  if (fd < 0 && opened_up(found.dir))
    fd = open_at(found.dir, temporary, kCreateFlags);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that was interrupted: it was never complete.
    unlinkat(found.dir, temporary, 0);
    fd = open_at(found.dir, temporary, kCreateFlags);
  }
  if (fd < 0) return kNoFile;
  whole_.file = fd;
  whole_.dir = found.dir;
  whole_.owns_dir = found.owns_dir;
  found.owns_dir = false;
  memcpy(whole_.temporary, temporary, sizeof temporary);
  memcpy(whole_.name, found.name, sizeof found.name);
  return handle_of(fd);
}

void PosixFileSystem::drop_whole() {
  if (whole_.owns_dir) close(whole_.dir);
  whole_ = Whole{};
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
  if (whole_.file >= 0 && fd_of(file) == whole_.file) {
    unlinkat(whole_.dir, whole_.temporary, 0);
    drop_whole();
  }
  // After EINTR the descriptor is gone on Linux; closing again could hit a
  // descriptor opened meanwhile.
  return close(fd_of(file)) == 0 || errno == EINTR ? 0 : -1;
}

int PosixFileSystem::file_commit(FileHandle file) {
  if (whole_.file < 0 || fd_of(file) != whole_.file) return -1;
  // On the disk before it has the name: after a power cut the name holds
  // the whole file or nothing.
  bool done = fsync(whole_.file) == 0;
  done = (close(whole_.file) == 0 || errno == EINTR) && done;
  done = done && renameat(whole_.dir, whole_.temporary, whole_.dir,
                          whole_.name) == 0;
  if (!done) unlinkat(whole_.dir, whole_.temporary, 0);
  drop_whole();
  return done ? 0 : -1;
}

int PosixFileSystem::file_set_write_time(FileHandle file, uint16_t date,
                                         uint16_t time) {
  if (!stamp_is_possible(date, time)) return -1;
  time_t when = local_time_of(date, time);
  if (when == static_cast<time_t>(-1)) return -1;
  struct timespec stamps[2];
  stamps[0].tv_sec = 0;
  stamps[0].tv_nsec = UTIME_OMIT;  // the access time stays
  stamps[1].tv_sec = when;
  stamps[1].tv_nsec = 0;
  return futimens(fd_of(file), stamps) == 0 ? 0 : -1;
}

int PosixFileSystem::file_set_exact_time(FileHandle file, int64_t seconds) {
  struct timespec stamps[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), 0}};
  return futimens(fd_of(file), stamps) == 0 ? 0 : -1;
}

int PosixFileSystem::file_set_permissions(FileHandle file, unsigned mode) {
  return fchmod(fd_of(file), applied_mode(mode)) == 0 ? 0 : -1;
}

int PosixFileSystem::open_own_directory(DirHandle dir) {
  // Directory handles are for looking names up in (O_PATH); changing the
  // directory itself takes a descriptor opened on it.
  int fd = open_at(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  // Anyone else's directory is its owner's to change (root may change any).
  if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_uid != euid_)) {
    close(fd);
    return -1;
  }
  return fd;
}

int PosixFileSystem::dir_set_exact_time(DirHandle dir, int64_t seconds) {
  int fd = open_own_directory(dir);
  if (fd < 0) return -1;
  int done = file_set_exact_time(handle_of(fd), seconds);
  close(fd);
  return done;
}

int PosixFileSystem::dir_set_permissions(DirHandle dir, unsigned mode) {
  int fd = open_own_directory(dir);
  if (fd < 0) return -1;
  int done = file_set_permissions(handle_of(fd), mode);
  close(fd);
  return done;
}

int PosixFileSystem::dir_depth(DirHandle dir) {
  // Climbs from the directory itself, so links on the way there, whoever
  // made them, count for where they really lead.
  struct stat top;
  if (stat(".", &top) != 0) return -1;
  int fd = open_at(fd_of(dir), ".", kDirectoryFlags);
  for (int depth = 0; fd >= 0 && depth < PATH_MAX / 2; ++depth) {
    struct stat here;
    struct stat up;
    int parent = open_at(fd, "..", kDirectoryFlags);
    bool found = fstat(fd, &here) == 0 && here.st_dev == top.st_dev &&
                 here.st_ino == top.st_ino;
    bool at_root = parent < 0 || fstat(parent, &up) != 0 ||
                   (up.st_dev == here.st_dev && up.st_ino == here.st_ino);
    close(fd);
    if (found || at_root) {
      if (parent >= 0) close(parent);
      return found ? depth : -1;
    }
    fd = parent;
  }
  if (fd >= 0) close(fd);
  return -1;
}

int PosixFileSystem::link_create(DirHandle dir, const char* name,
                                 const char* target, bool replace) {
  int at = fd_of(dir);
  if (symlinkat(target, at, name) == 0) return 0;
  if (opened_up(at)) return symlinkat(target, at, name) == 0 ? 0 : -1;
  if (errno != EEXIST) return -1;
  if (!replace) return kLinkKept;
  struct stat info;
  // The name itself: a link there is replaced, never followed.
  if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(info.st_mode) || unlinkat(at, name, 0) != 0)
    return -1;
  return symlinkat(target, at, name) == 0 ? 0 : -1;
}

int PosixFileSystem::link_set_exact_time(DirHandle dir, const char* name,
                                         int64_t seconds) {
  struct timespec stamps[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), 0}};
  struct stat info;
  // The link just made: whatever was put at its name meanwhile keeps its
  // time.
  if (fstatat(fd_of(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(info.st_mode) || info.st_uid != euid_)
    return -1;
  return utimensat(fd_of(dir), name, stamps, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                       : -1;
}

time_t PosixFileSystem::local_time_of(uint16_t date, uint16_t time) {
  // mktime reads the zone's file on every call, and the files of a package
  // mostly share their stamps: the last one is kept.
  if (stamp_known_ && date == stamp_date_ && time == stamp_time_)
    return stamp_when_;
  StampFields fields = unpack_stamp(date, time);
  struct tm local = velk::local_time_of(fields);
  stamp_when_ = mktime(&local);
  stamp_date_ = date;
  stamp_time_ = time;
  stamp_known_ = true;
  return stamp_when_;
}

int64_t PosixFileSystem::path_file_size(DirHandle dir, const char* name) {
  struct stat info;
  if (stat_name(fd_of(dir), name, &info) != 0 || S_ISLNK(info.st_mode))
    return -1;
  if (!S_ISREG(info.st_mode)) return kNotAFile;
  return static_cast<int64_t>(info.st_size);
}

int PosixFileSystem::path_get_attributes(DirHandle dir, const char* name) {
  struct stat info;
  if (stat_name(fd_of(dir), name, &info) != 0) return -1;
  int bits = 0;
  // A link has no permissions of its own.
  if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
    bits |= kAttrReadOnly;
  if (S_ISDIR(info.st_mode)) bits |= kAttrDirectory;
  return bits;
}

int PosixFileSystem::path_set_attributes(DirHandle dir, const char* name,
                                         int bits) {
  Found found;
  if (!find(fd_of(dir), name, true, &found) || found.foreign_link) return -1;
  return change_mode(found.dir, found.name, bits);
}

int PosixFileSystem::change_mode(int dir, const char* name, int bits) {
  struct stat info;
  // Looked at before it is opened (nothing but a regular file is, since
  // opening some devices does something), then changed through a
  // descriptor of the file itself, looked at once more, so that nothing
  // put in its place meanwhile is changed.
  if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !may_change(info))
    return -1;
  int fd = open_at(dir, name,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  int result = -1;
  if (fstat(fd, &info) == 0 && may_change(info)) {
    mode_t mode = info.st_mode & 07777;
    if ((bits & kAttrReadOnly) != 0)
      mode &= ~kAllWriteBits;
    else if ((info.st_mode & S_IWUSR) == 0)
      mode = writable_mode(info.st_mode);
    result = mode == (info.st_mode & 07777) || fchmod(fd, mode) == 0 ? 0 : -1;
  }
  close(fd);
  return result;
}

mode_t PosixFileSystem::writable_mode(mode_t mode) {
  return (mode & 07777) | new_file_write_bits() | S_IWUSR;
}

int PosixFileSystem::open_for_writing_at(int dir, const char* name,
                                         int flags) {
  int fd = open_at(dir, name, flags);
  // No file yet, in a read-only directory of the user's: the directory
  // first. A read-only file is settle_written_file's to look at.
  if (fd < 0 && opened_up(dir)) fd = open_at(dir, name, flags);
  return fd;
}

int PosixFileSystem::path_delete(const char* path) {
  // unlink removes a link itself, never what it leads to, and needs no
  // write permission on the file.
  if (unlink_name(path, 0) == 0) return 0;
  return errno == ENOENT || errno == ENOTDIR ? kNothingThere : -1;
}

int PosixFileSystem::unlink_name(const char* path, int flags) {
  Found found;
  if (!find(AT_FDCWD, path, false, &found)) return -1;
  if (unlinkat(found.dir, found.name, flags) == 0) return 0;
  return opened_up(found.dir) && unlinkat(found.dir, found.name, flags) == 0
             ? 0
             : -1;
}

int PosixFileSystem::dir_create(const char* path) {
  Found found;
  if (!find(AT_FDCWD, path, false, &found)) return -1;
  if (mkdirat(found.dir, found.name, 0777) == 0) return 0;
  if (opened_up(found.dir))
    return mkdirat(found.dir, found.name, 0777) == 0 ? 0 : -1;
  if (errno != EEXIST) return -1;
  char target[PATH_MAX];
  // Anyone else's link where the directory belongs gives way to it.
  if (read_link(found.dir, found.name, target, sizeof target) !=
          LinkKind::Foreign ||
      unlinkat(found.dir, found.name, 0) != 0)
    return -1;
  return mkdirat(found.dir, found.name, 0777) == 0 ? 0 : -1;
}

int PosixFileSystem::dir_remove(const char* path) {
  // Only an empty directory goes; a link at the name is not a directory to
  // unlinkat, so it stays, and so does whatever it leads to.
  return unlink_name(path, AT_REMOVEDIR);
}

FileHandle PosixFileSystem::file_open_installed(const char* path,
                                                Standing* standing) {
  Found found;
  struct stat named;
  if (!find(AT_FDCWD, path, false, &found) ||
      fstatat(found.dir, found.name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    *standing = errno == ENOENT ? Standing::Nothing : Standing::Unreadable;
    return kNoFile;
  }
  // Looked at before it is opened: a device is not opened at all, since
  // opening some does something.
  *standing = Standing::NotAFile;
  if (!S_ISREG(named.st_mode)) return kNoFile;
  int fd = open_at(found.dir, found.name,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *standing = errno == ENOENT ? Standing::Nothing : Standing::Unreadable;
    return kNoFile;
  }
  // The file opened must be the one looked at, not a FIFO put in its place
  // meanwhile.
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    close(fd);
    return kNoFile;
  }
  *standing = Standing::File;
  return handle_of(fd);
}

long PosixFileSystem::user_file_read(const char* path, void* buffer,
                                     size_t capacity) {
  Standing standing = Standing::Nothing;
  FileHandle file = file_open_installed(path, &standing);
  if (file == kNoFile) return standing == Standing::Nothing ? -1 : kNotAFile;
  // Anyone else's file, or one with other names, may say anything.
  struct stat info;
  long got = fstat(fd_of(file), &info) == 0 && info.st_uid == euid_ &&
                     info.st_nlink == 1
                 ? file_read_at(file, 0, buffer, capacity)
                 : -1;
  close(fd_of(file));
  return got < 0 ? kNotAFile : got;
}

FileHandle PosixFileSystem::dir_lock(bool* busy) {
  // Read access is all flock asks for; close-on-exec keeps the lock from
  // outliving the run in a command's children. Without waiting, flock is
  // never interrupted.
  int fd = open_at(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *busy = false;
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0) return handle_of(fd);
  *busy = errno == EWOULDBLOCK;
  close(fd);
  return kNoFile;
}

bool PosixFileSystem::opened_up(int dir) {
  // Root needs no permission. The install directory itself is the user's
  // to make writable, as for the run marker.
  if (errno != EACCES || euid_ == 0 || dir == AT_FDCWD) return false;
  int fd = open_at(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  bool opened = fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == euid_ &&
                (info.st_mode & S_IWUSR) == 0 &&
                fchmod(fd, (info.st_mode & 07777) | S_IWUSR) == 0;
  if (fd >= 0) close(fd);
  errno = EACCES;
  return opened;
}

DirHandle PosixFileSystem::dir_open(const char* path) {
  Found found;
  if (!find(AT_FDCWD, path, true, &found) || found.foreign_link) return kNoDir;
  int dir = open_at(found.dir, found.name, kDirectoryFlags);
  return dir < 0 ? kNoDir : static_cast<DirHandle>(dir);
}

void PosixFileSystem::dir_close(DirHandle dir) {
  if (dir != kNoDir && dir != kCurrentDir) close(fd_of(dir));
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
