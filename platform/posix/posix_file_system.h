// The file services on a POSIX system. Read-only is the owner's missing
// write permission; there is no hidden bit; packed stamps are local time.
// Links are trusted when the running user or root made them; directories
// and files are reached through descriptors, one path step at a time, so
// no untrusted link is ever followed on the way. A file is written through,
// and its mode or time changed, only when it is the running user's own and,
// for root, has no other name; anyone else's is replaced or left as it is,
// and so is root's with other names.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "platform/file_system.h"

namespace velk {

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem();

  bool path_from_payload(const char* name, char* out,
                         size_t capacity) override;
  bool path_from_long_name(const char* name, char* out,
                           size_t capacity) override;
  bool path_exists(const char* path) override;
  FileHandle file_open(DirHandle dir, const char* name,
                       OpenMode mode) override;
  long file_read_at(FileHandle file, int64_t offset, void* buffer,
                    size_t count) override;
  long file_write(FileHandle file, const void* buffer, size_t count) override;
  int64_t file_length(FileHandle file) override;
  int file_close(FileHandle file) override;
  int file_commit(FileHandle file) override;
  int file_set_write_time(FileHandle file, uint16_t date,
                          uint16_t time) override;
  int file_set_exact_time(FileHandle file, int64_t seconds) override;
  int file_set_permissions(FileHandle file, unsigned mode) override;
  int dir_set_exact_time(DirHandle dir, int64_t seconds) override;
  int dir_set_permissions(DirHandle dir, unsigned mode) override;
  int dir_depth(DirHandle dir) override;
  int link_create(DirHandle dir, const char* name, const char* target,
                  bool replace) override;
  int link_set_exact_time(DirHandle dir, const char* name,
                          int64_t seconds) override;
  int64_t path_file_size(DirHandle dir, const char* name) override;
  int path_get_attributes(DirHandle dir, const char* name) override;
  int path_set_attributes(DirHandle dir, const char* name, int bits) override;
  int path_delete(const char* path) override;
  int dir_create(const char* path) override;
  int dir_remove(const char* path) override;
  FileHandle file_open_installed(const char* path,
                                 Standing* standing) override;
  long user_file_read(const char* path, void* buffer,
                      size_t capacity) override;
  // flock on the directory itself: nothing is made in it.
  FileHandle dir_lock(bool* busy) override;
  DirHandle dir_open(const char* path) override;
  void dir_close(DirHandle dir) override;
  int own_file_delete(const char* path, FileHandle own) override;

  // A name below a directory, found with the trusted links on the way
  // followed: `dir` holds `name`.
  struct Found {
    Found() = default;
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    ~Found();

    int dir = -1;
    bool owns_dir = false;  // `dir` was opened for this look-up
    char name[NAME_MAX + 1] = {};
    bool foreign_link = false;  // `name` is a link that is not followed
  };

 private:
  enum class LinkKind { NotALink, Trusted, Foreign, Failed };

  // The write permissions a new file gets under the umask: what clearing
  // read-only gives back. Read when first needed.
  mode_t new_file_write_bits();
  // The bits of a Mode record as tar applies them: under the umask for a
  // user, as they stand for the superuser; never set-user-ID or
  // set-group-ID, which a package has no business giving.
  mode_t applied_mode(unsigned mode);
  mode_t umask_bits();
  // `mode` with read-only cleared.
  mode_t writable_mode(mode_t mode);
  // Of a file that may_change only.
  int change_mode(int dir, const char* name, int bits);
  // A descriptor to change the directory `dir` itself, when it is the
  // running user's own; -1 otherwise.
  int open_own_directory(DirHandle dir);
  // Packed local date and time as the system's clock counts.
  time_t local_time_of(uint16_t date, uint16_t time);
  bool trusts_link_of(uid_t owner) const;
  // Whether a regular file is the running user's to write through and to
  // change; anyone else's is replaced or left as it is.
  bool may_change(const struct stat& file) const;
  // Looks `path` up below `base`; with `follow_last` a trusted link at its
  // end is followed too.
  bool find(int base, const char* path, bool follow_last, Found* found);
  LinkKind read_link(int dir, const char* name, char* target,
                     size_t capacity);
  bool find_name(int dir, const char* name, Found* found);
  FileHandle open_for_writing(int dir, const char* name, bool truncate);
  // Takes what opening `found` to write gave (-1 with errno when it
  // failed) to the file a write may go to: the user's own, writable,
  // truncated when asked, or a new one in place of anyone else's.
  int settle_written_file(int fd, const Found& found, bool truncate);
  int open_for_writing_at(int dir, const char* name, int flags);
  FileHandle open_whole(int dir, const char* name);
  void drop_whole();
  int stat_name(int dir, const char* name, struct stat* info);
  // unlinkat on `path`'s last part, links on the way followed as find
  // follows them.
  int unlink_name(const char* path, int flags);
  // After a call that failed with EACCES in `dir`: whether `dir` is a
  // directory below the install directory that the running user owns and
  // that lacked its write permission, which it now has, so that the call
  // may be made again. errno stays EACCES when it is not.
  bool opened_up(int dir);

  uid_t euid_;
  mode_t new_file_write_bits_ = 0;
  mode_t umask_ = 0;
  bool umask_known_ = false;
  uint16_t stamp_date_ = 0;
  uint16_t stamp_time_ = 0;
  time_t stamp_when_ = 0;
  bool stamp_known_ = false;

  // The one WriteWhole file being written: where it goes once complete.
  struct Whole {
    int file = -1;
    int dir = -1;
    bool owns_dir = false;
    char temporary[NAME_MAX + 1] = {};
    char name[NAME_MAX + 1] = {};
  } whole_;
};

}  // namespace velk
