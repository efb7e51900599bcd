// The file services the installer needs. Paths are the system's own; a name
// from a payload (code page 437, '\' between directories) becomes one through
// path_from_payload. Every failure is reported as -1 and nothing is ever
// shown.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

// What the system hands out for an open file: a descriptor on POSIX, a
// handle elsewhere. Only the platform looks inside.
enum class FileHandle : intptr_t {};
inline constexpr FileHandle kNoFile{-1};

enum class OpenMode {
  Read,           // read only
  WriteKeep,      // write only, created if missing, contents kept
  WriteTruncate,  // write only, created if missing, truncated
};

// Attribute bits as the payload's system knows them.
inline constexpr int kAttrReadOnly = 0x01;
inline constexpr int kAttrHidden = 0x02;
inline constexpr int kAttrDirectory = 0x10;

// Room for any path made from a payload: 29 name bytes, each of which may
// take three bytes on a system that spells names in UTF-8.
inline constexpr size_t kNativePathSize = 96;

class FileSystem {
 public:
  // Turns a payload name or "dir\\name" path into this system's path.
  // Returns false when it does not fit `out`.
  virtual bool path_from_payload(const char* name, char* out,
                                 size_t capacity) = 0;
  virtual FileHandle file_open(const char* path, OpenMode mode) = 0;
  // Reads at `offset` without moving any position: bytes moved, fewer only
  // at the end of the file, -1 on failure.
  virtual long file_read_at(FileHandle file, int64_t offset, void* buffer,
                            size_t count) = 0;
  // Appends at the file's write position; bytes moved or -1.
  virtual long file_write(FileHandle file, const void* buffer,
                          size_t count) = 0;
  virtual int64_t file_length(FileHandle file) = 0;
  virtual int file_close(FileHandle file) = 0;
  // Sets the last-write stamp from packed date and time words.
  virtual int file_set_write_time(FileHandle file, uint16_t date,
                                  uint16_t time) = 0;
  // The attribute bits above, or -1 when the path does not exist.
  virtual int path_get_attributes(const char* path) = 0;
  virtual int path_set_attributes(const char* path, int bits) = 0;
  virtual int path_delete(const char* path) = 0;
  // Creates one directory level.
  virtual int dir_create(const char* path) = 0;
  // Removes the running installer's own file, `path`, opened as `own`, once
  // the run is over. Only the very file that was opened is removed: a file
  // that has since taken its name stays.
  virtual int own_file_delete(const char* path, FileHandle own) = 0;

 protected:
  ~FileSystem() = default;
};

}  // namespace velk
