// Recording fakes: a file system that passes every call on to a real one and
// notes it, and a process runner that notes the commands it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/processes.h"

namespace velk::test {

class RecordingFileSystem final : public FileSystem {
 public:
  explicit RecordingFileSystem(FileSystem& real) : real_(real) {}

  // One line per call, e.g. "read 12574 -> 12574" or "open A.TXT truncate".
  std::vector<std::string> calls;
  // The installer file: its reads and seeks are noted with "archive" so
  // they are told apart from the member's.
  std::string archive_path;
  FileHandle archive = kNoFile;
  // Lets a test make a write fail or come up short: returns the count the
  // write may move, or -1 to fail it.
  std::function<long(size_t count)> limit_write;

  // The calls whose text starts with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const;

  bool path_from_payload(const char* name, char* out,
                         size_t capacity) override;
  FileHandle file_open(const char* path, OpenMode mode) override;
  long file_read(FileHandle file, void* buffer, size_t count) override;
  long file_write(FileHandle file, const void* buffer, size_t count) override;
  int64_t file_seek(FileHandle file, int64_t offset, SeekFrom from) override;
  int64_t file_tell(FileHandle file) override;
  int64_t file_length(FileHandle file) override;
  int file_close(FileHandle file) override;
  int file_set_write_time(FileHandle file, uint16_t date,
                          uint16_t time) override;
  int path_get_attributes(const char* path) override;
  int path_set_attributes(const char* path, int bits) override;
  int path_delete(const char* path) override;
  int dir_create(const char* path) override;

 private:
  std::string who(FileHandle file) const;
  FileSystem& real_;
};

class RecordingProcesses final : public Processes {
 public:
  // When `real` is given the commands are also run by it.
  explicit RecordingProcesses(Processes* real = nullptr) : real_(real) {}
  int run_command(const char* command_line) override;

  std::vector<std::string> commands;
  // Runs while the command would: a test can look at the screen then.
  std::function<void()> during_command;

 private:
  Processes* real_;
};

}  // namespace velk::test
