// Any bytes as an installer file: the structure check, the reader's walk and
// the whole run must end, without a crash or a sanitizer report, and must
// agree with one another. The file lives in memory and nothing reaches the
// disk, the screen or a command interpreter.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "installer/installer.h"
#include "payload/check.h"
#include "payload/reader.h"
#include "platform/cp437.h"

namespace velk {
namespace {

constexpr char kOwnPath[] = "SETUP.EXE";
constexpr FileHandle kOwnFile = 3;
constexpr FileHandle kFirstMember = 4;

// A broken promise is a finding: stop so the fuzzer keeps the input.
void require(bool promise) {
  if (!promise) abort();
}

// The installer file, readable and seekable as on disk; every other file
// opened for writing takes whatever it is given and keeps only the count.
class MemoryFiles final : public FileSystem {
 public:
  MemoryFiles(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool path_from_payload(const char* name, char* out,
                         size_t capacity) override {
    return cp437_path_to_native(name, out, capacity);
  }
  FileHandle file_open(const char* path, OpenMode mode) override {
    if (mode == OpenMode::Read) {
      if (strcmp(path, kOwnPath) != 0) return kNoFile;
      ++open_files;
      position_ = 0;
      return kOwnFile;
    }
    ++open_files;
    ++opened_for_writing;
    member_length_ = 0;
    return next_member_++;
  }
  long file_read(FileHandle file, void* buffer, size_t count) override {
    if (file != kOwnFile) return -1;
    if (position_ >= static_cast<int64_t>(size_)) return 0;
    size_t left = size_ - static_cast<size_t>(position_);
    size_t moved = count < left ? count : left;
    memcpy(buffer, data_ + position_, moved);
    position_ += static_cast<int64_t>(moved);
    return static_cast<long>(moved);
  }
  long file_write(FileHandle file, const void*, size_t count) override {
    if (file < kFirstMember) return -1;
    member_length_ += static_cast<int64_t>(count);
    bytes_written += count;
    return static_cast<long>(count);
  }
  int64_t file_seek(FileHandle file, int64_t offset, SeekFrom from) override {
    if (file != kOwnFile) return -1;
    int64_t to = from == SeekFrom::Start ? offset : position_ + offset;
    if (to < 0) return -1;  // as lseek: the position stays
    position_ = to;
    return to;
  }
  int64_t file_tell(FileHandle file) override {
    return file == kOwnFile ? position_ : -1;
  }
  int64_t file_length(FileHandle file) override {
    if (file == kOwnFile) return static_cast<int64_t>(size_);
    return file >= kFirstMember ? member_length_ : -1;
  }
  int file_close(FileHandle file) override {
    if (file < kOwnFile) return -1;
    --open_files;
    return 0;
  }
  int file_set_write_time(FileHandle, uint16_t, uint16_t) override {
    return 0;
  }
  int path_get_attributes(const char*) override { return -1; }
  int path_set_attributes(const char*, int) override { return -1; }
  int path_delete(const char* path) override {
    own_file_deleted = own_file_deleted || strcmp(path, kOwnPath) == 0;
    return 0;
  }
  int dir_create(const char*) override { return 0; }

  int open_files = 0;
  int opened_for_writing = 0;
  uint64_t bytes_written = 0;
  bool own_file_deleted = false;

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t position_ = 0;
  int64_t member_length_ = 0;
  FileHandle next_member_ = kFirstMember;
};

class NullConsole final : public Console {
 public:
  void console_clear() override {}
  void console_blank_rows(const int*, int) override {}
  void console_goto(int, int) override {}
  void console_write(const char*, size_t) override {}
  void console_write_glyphs(const char*, size_t) override {}
  void console_cursor(CursorKind) override {}
  void console_flush() override {}
  void console_flush_soon() override {}
  void console_lost_cursor() override {}
  void stdout_write(const char*, size_t) override {}
  void stdout_write_glyphs(const char*, size_t) override {}
  bool stdout_on_screen() override { return false; }
  void stderr_write(const char*, size_t) override {}
};

class NoCommands final : public Processes {
 public:
  int run_command(const char*) override { return 0; }
};

// The reader's walk, File data passed over with a seek. Every step moves on
// by a whole record at least, so it is bounded by the file's length.
uint32_t walk_records(FileSystem& files, FileHandle archive, size_t size) {
  locate_payload(files, archive);
  InstallRecord record;
  uint32_t records = 0;
  while (read_record(files, archive, &record)) {
    ++records;
    require(records <= size / kRecordSize);
    if (is_kind(record, RecordKind::File))
      files.file_seek(archive, record.size, SeekFrom::Current);
  }
  return records;
}

}  // namespace
}  // namespace velk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk;
  MemoryFiles files(data, size);
  FileHandle archive = files.file_open(kOwnPath, OpenMode::Read);
  PayloadCheck check = check_payload(files, archive);
  char reason[160];
  describe_damage(check, reason, sizeof reason);
  uint32_t walked = walk_records(files, archive, size);
  files.file_close(archive);
  if (check.sound()) require(walked == check.records);

  NullConsole console;
  NoCommands commands;
  Platform platform{console, files, commands};
  char own_path[sizeof kOwnPath];
  memcpy(own_path, kOwnPath, sizeof kOwnPath);
  char* arguments[] = {own_path, nullptr};
  int status = run_installer(platform, 1, arguments);

  require(files.open_files == 0);
  if (!check.sound()) {
    // A damaged installer touches nothing.
    require(status == kExitDamaged);
    require(files.opened_for_writing == 0 && !files.own_file_deleted);
    return 0;
  }
  // Every file could be written, so every byte of member data was, and the
  // walk stayed in step with the check.
  require(status == 0);
  require(files.bytes_written == check.data_bytes);
  require(files.own_file_deleted);
  return 0;
}
