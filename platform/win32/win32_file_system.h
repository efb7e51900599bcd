// The file services on Windows: the wide-character file calls, with paths
// kept in UTF-8 and turned into UTF-16 at each call. Read-only, hidden,
// system and archive are the file's own attributes; packed stamps are local
// wall-clock time, in the zone's rules for that day.
//
// Links (symbolic links and junctions, Windows' reparse points) inside the
// install directory are never followed: a write replaces one with a file, a
// Directory record with a directory, a delete removes the link itself, and
// a path with one on the way fails its Directory, Delete, RemoveDirectory
// or Expect record. A file with other hard links is replaced rather than
// written through, and its attributes (theirs too) stay as they are. A
// directory opened by dir_open is held open, with every directory on the
// way to it, so that none of them can be renamed or removed while names are
// looked up in it: its path keeps leading to it.
#pragma once

#include <windows.h>

#include "platform/file_system.h"

namespace velk {

// Room for any path the installer meets in UTF-16, its own included.
inline constexpr size_t kWidePathSize = 4096;

class Win32FileSystem final : public FileSystem {
 public:
  bool path_from_payload(const char* name, char* out,
                         size_t capacity) override;
  bool path_from_long_name(const char* name, char* out,
                           size_t capacity) override;
  bool path_exists(const char* path) override;
  int file_set_exact_time(FileHandle file, int64_t seconds) override;
  // Windows has no permission bits: these do nothing.
  int file_set_permissions(FileHandle file, unsigned mode) override;
  int dir_set_exact_time(DirHandle dir, int64_t seconds) override;
  int dir_set_permissions(DirHandle dir, unsigned mode) override;
  // Counted from the path: no link is ever followed on the way.
  int dir_depth(DirHandle dir) override;
  // A symbolic link, where the system lets this user make one; the
  // target's '/' become '\'.
  int link_create(DirHandle dir, const char* name, const char* target,
                  bool replace) override;
  int link_set_exact_time(DirHandle dir, const char* name,
                          int64_t seconds) override;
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
  int64_t path_file_size(DirHandle dir, const char* name) override;
  int path_get_attributes(DirHandle dir, const char* name) override;
  int path_set_attributes(DirHandle dir, const char* name, int bits) override;
  int path_delete(const char* path) override;
  int dir_create(const char* path) override;
  int dir_remove(const char* path) override;
  FileHandle file_open_installed(const char* path,
                                 Standing* standing) override;
  // The owner is not looked at: that would take the security calls of
  // another library.
  long user_file_read(const char* path, void* buffer,
                      size_t capacity) override;
  // A handle on the directory that shares no writing with another.
  FileHandle dir_lock(bool* busy) override;
  DirHandle dir_open(const char* path) override;
  void dir_close(DirHandle dir) override;
  // See win32_own_file.cc: a running program's file cannot simply be
  // deleted on Windows.
  int own_file_delete(const char* path, FileHandle own) override;

 private:
  // Directories one path may hold open: a deeper destination fails its
  // files.
  static constexpr int kHeldLevels = 32;
  static constexpr int kOpenDirectories = 2;

  struct OpenDirectory {
    bool used = false;
    wchar_t path[kWidePathSize];
    HANDLE levels[kHeldLevels];
    int level_count = 0;
  };

  // `path` in UTF-16 in `out`; false when it is not UTF-8 or too long.
  bool to_wide(const char* path, wchar_t* out);
  // `name` in `dir` as one UTF-16 path, in this object's path buffer; null
  // when it cannot be made.
  const wchar_t* wide_in(DirHandle dir, const char* name);
  const wchar_t* wide(const char* path) { return wide_in(kCurrentDir, path); }
  // The same, when no directory on the way to the last part is a link:
  // Windows follows a link there, whatever a call's flags say of the last
  // part. Null otherwise.
  const wchar_t* wide_inside(const char* path);
  FileHandle open_for_writing(const wchar_t* path, bool truncate);
  FileHandle open_whole(const wchar_t* path);
  void drop_whole();

  OpenDirectory directories_[kOpenDirectories];
  wchar_t wide_path_[kWidePathSize];
  // The one WriteWhole file being written, under its temporary name, and
  // the name it takes once complete.
  HANDLE whole_ = INVALID_HANDLE_VALUE;
  wchar_t whole_name_[kWidePathSize];
};

}  // namespace velk
