// An in-memory file system with the rules of a real one (a file needs its
// directory, a read-only file cannot be opened for writing, a directory is
// not a file) and hooks that make a chosen call fail. Every call is noted,
// so a test can assert on what the installer did as well as on the tree it
// left. Paths are kept as the installer spells them, "./" and "." folded.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace velk::test {

class MemoryFileSystem final : public FileSystem {
 public:
  struct Node {
    bool directory = false;
    std::string bytes;
    bool read_only = false;
    bool hidden = false;
    uint16_t date = 0;  // the last stamp set, 0 0 for none
    uint16_t time = 0;
    uint64_t identity = 0;  // changes when a file is replaced
  };

  // The tree.
  void write(const std::string& path, const std::string& bytes);
  void make_directory(const std::string& path);
  void make_read_only(const std::string& path);
  bool exists(const std::string& path) const;
  bool is_directory(const std::string& path) const;
  const Node& node(const std::string& path) const;  // must exist
  std::string read(const std::string& path) const { return node(path).bytes; }

  // One line per call, e.g. "archive read 12574 at 1026 -> 12574",
  // "open A.TXT truncate", "write 5 -> 5", "mkdir SUB".
  std::vector<std::string> calls;
  std::vector<std::string> calls_starting(const std::string& prefix) const;

  // Reads of this file are the installer's own, noted with "archive".
  std::string archive_path = "SETUP.EXE";
  // Fault hooks. Each is asked on every call of its kind and may return a
  // result to use in place of the real one: -1 fails the call; a read or
  // write result smaller than the count moves only that many bytes.
  // `n` counts the calls of the kind from 1.
  std::function<std::optional<long>(int n, int64_t offset, size_t count)>
      fault_archive_read;
  std::function<std::optional<long>(int n, size_t count)> fault_write;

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

  int open_files() const { return static_cast<int>(open_.size()); }
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  struct OpenFile {
    std::string path;
    uint64_t identity;
    bool archive;
  };

  static std::string normal(const std::string& path);
  bool parent_exists(const std::string& path) const;
  Node* find(const std::string& path);
  Node* file_of(FileHandle file);
  void note(const std::string& call) { calls.push_back(call); }

  std::map<std::string, Node> nodes_;
  std::map<intptr_t, OpenFile> open_;
  intptr_t next_handle_ = 3;
  uint64_t next_identity_ = 1;
  int archive_reads_ = 0;
  int writes_ = 0;
  uint64_t bytes_written_ = 0;
};

}  // namespace velk::test
