#include "tests/support/recording.h"

namespace velk::test {
namespace {

const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return "read";
    case OpenMode::WriteKeep:
      return "keep";
    case OpenMode::WriteTruncate:
      return "truncate";
  }
  return "?";
}

}  // namespace

std::vector<std::string> RecordingFileSystem::calls_starting(
    const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls)
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  return found;
}

std::string RecordingFileSystem::who(FileHandle file) const {
  return file == archive && archive != kNoFile ? "archive " : "";
}

bool RecordingFileSystem::path_from_payload(const char* name, char* out,
                                            size_t capacity) {
  return real_.path_from_payload(name, out, capacity);
}

FileHandle RecordingFileSystem::file_open(const char* path, OpenMode mode) {
  FileHandle file = real_.file_open(path, mode);
  if (file != kNoFile && path == archive_path) archive = file;
  calls.push_back(std::string("open ") + path + " " + mode_name(mode) +
                  (file == kNoFile ? " -> fail" : ""));
  return file;
}

long RecordingFileSystem::file_read(FileHandle file, void* buffer,
                                    size_t count) {
  long got = real_.file_read(file, buffer, count);
  calls.push_back(who(file) + "read " + std::to_string(count) + " -> " +
                  std::to_string(got));
  return got;
}

long RecordingFileSystem::file_write(FileHandle file, const void* buffer,
                                     size_t count) {
  size_t allowed = count;
  long put;
  if (limit_write) {
    long limit = limit_write(count);
    if (limit < 0) {
      calls.push_back("write " + std::to_string(count) + " -> -1");
      return -1;
    }
    allowed = static_cast<size_t>(limit) < count ? static_cast<size_t>(limit)
                                                 : count;
  }
  put = real_.file_write(file, buffer, allowed);
  calls.push_back("write " + std::to_string(count) + " -> " +
                  std::to_string(put));
  return put;
}

int64_t RecordingFileSystem::file_seek(FileHandle file, int64_t offset,
                                       SeekFrom from) {
  int64_t at = real_.file_seek(file, offset, from);
  calls.push_back(who(file) + "seek " + std::to_string(offset) +
                  (from == SeekFrom::Start ? " start" : " current"));
  return at;
}

int64_t RecordingFileSystem::file_tell(FileHandle file) {
  return real_.file_tell(file);
}

int64_t RecordingFileSystem::file_length(FileHandle file) {
  return real_.file_length(file);
}

int RecordingFileSystem::file_close(FileHandle file) {
  calls.push_back(who(file) + "close");
  return real_.file_close(file);
}

int RecordingFileSystem::file_set_write_time(FileHandle file, uint16_t date,
                                             uint16_t time) {
  calls.push_back("stamp " + std::to_string(date) + " " +
                  std::to_string(time));
  return real_.file_set_write_time(file, date, time);
}

int RecordingFileSystem::path_get_attributes(const char* path) {
  return real_.path_get_attributes(path);
}

int RecordingFileSystem::path_set_attributes(const char* path, int bits) {
  calls.push_back(std::string("attributes ") + path + " " +
                  std::to_string(bits));
  return real_.path_set_attributes(path, bits);
}

int RecordingFileSystem::path_delete(const char* path) {
  calls.push_back(std::string("delete ") + path);
  return real_.path_delete(path);
}

int RecordingFileSystem::dir_create(const char* path) {
  calls.push_back(std::string("mkdir ") + path);
  return real_.dir_create(path);
}

int RecordingProcesses::run_command(const char* command_line) {
  commands.push_back(command_line);
  if (during_command) during_command();
  return real_ != nullptr ? real_->run_command(command_line) : 0;
}

}  // namespace velk::test
