// The file services on a POSIX system. Read-only is the owner's missing
// write permission; there is no hidden bit; packed stamps are local time.
#pragma once

#include <sys/types.h>

#include "platform/file_system.h"

namespace velk {

class PosixFileSystem final : public FileSystem {
 public:
  bool path_from_payload(const char* name, char* out,
                         size_t capacity) override;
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
  int own_file_delete(const char* path, FileHandle own) override;

 private:
  // The write permissions a new file gets under the umask: what clearing
  // read-only gives back. Read when first needed.
  mode_t new_file_write_bits();

  mode_t new_file_write_bits_ = 0;
  bool umask_known_ = false;
};

}  // namespace velk
