// The file services on Windows: the wide-character file calls, with paths
// kept in UTF-8 and turned into UTF-16 at each call. Read-only, hidden,
// system and archive are the file's own attributes; packed stamps are local
// wall-clock time, in the zone's rules for that day.
#pragma once

#include "platform/file_system.h"

namespace velk {

// Room for any path the installer meets in UTF-16, its own included.
inline constexpr size_t kWidePathSize = 1024;

class Win32FileSystem final : public FileSystem {
 public:
  bool path_from_payload(const char* name, char* out, size_t capacity) override;
  FileHandle file_open(const char* path, OpenMode mode) override;
  long file_read_at(FileHandle file, int64_t offset, void* buffer,
                    size_t count) override;
  long file_write(FileHandle file, const void* buffer, size_t count) override;
  int64_t file_length(FileHandle file) override;
  int file_close(FileHandle file) override;
  int file_set_write_time(FileHandle file, uint16_t date,
                          uint16_t time) override;
  int path_get_attributes(const char* path) override;
  int path_set_attributes(const char* path, int bits) override;
  int path_delete(const char* path) override;
  int dir_create(const char* path) override;
  // See win32_own_file.cc: a running program's file cannot simply be
  // deleted on Windows.
  int own_file_delete(const char* path, FileHandle own) override;

 private:
  // `path` in UTF-16, in this object's one path buffer; null when it is
  // not UTF-8 or too long.
  const wchar_t* wide(const char* path);

  wchar_t wide_path_[kWidePathSize];
};

}  // namespace velk
