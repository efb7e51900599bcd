#include "tools/installer_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/counted.h"

namespace velk::pack {
namespace {

// The structure check reads through the installer's FileSystem interface;
// this gives it an open file and nothing else, so velk-pack's reading stays
// its own.
class CheckedFile final : public FileSystem {
 public:
  bool path_from_payload(const char*, char*, size_t) override {
    return false;
  }
  FileHandle file_open(const char*, OpenMode) override { return kNoFile; }
  long file_read(FileHandle file, void* buffer, size_t count) override {
    return read_fully(file, {static_cast<unsigned char*>(buffer), count});
  }
  long file_write(FileHandle, const void*, size_t) override { return -1; }
  int64_t file_seek(FileHandle file, int64_t offset, SeekFrom from) override {
    off_t at = ::lseek(file, static_cast<off_t>(offset),
                       from == SeekFrom::Start ? SEEK_SET : SEEK_CUR);
    return at < 0 ? -1 : static_cast<int64_t>(at);
  }
  int64_t file_tell(FileHandle file) override {
    return file_seek(file, 0, SeekFrom::Current);
  }
  int64_t file_length(FileHandle file) override {
    struct stat info;
    if (::fstat(file, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
  }
  int file_close(FileHandle) override { return -1; }
  int file_set_write_time(FileHandle, uint16_t, uint16_t) override {
    return -1;
  }
  int path_get_attributes(const char*) override { return -1; }
  int path_set_attributes(const char*, int) override { return -1; }
  int path_delete(const char*) override { return -1; }
  int dir_create(const char*) override { return -1; }
};

}  // namespace

PayloadCheck check_installer(int fd) {
  CheckedFile file;
  return check_payload(file, fd);
}

std::string describe_payload(const PayloadCheck& check) {
  return counted(check.records, "record") + ", " +
         counted(check.files, "file") + ", " +
         counted(check.data_bytes, "data byte") + ", " +
         counted(check.first_record, "stub byte");
}

Result<InstallerFile> InstallerFile::open(const std::filesystem::path& path) {
  Result<InputFile> input = InputFile::open(path, "the installer");
  if (!input) return Error{input.error()};
  InstallerFile file(std::move(*input));
  Status readable = file.require_sound();
  if (readable) readable = file.read_records();
  if (!readable) return Error{readable.error()};
  return file;
}

InstallerFile::InstallerFile(InputFile input)
    : input_(std::move(input)), check_(check_installer(input_.fd())) {}

Status InstallerFile::require_sound() const {
  if (check_.sound()) return success();
  char reason[160];
  describe_damage(check_, reason, sizeof reason);
  return Error{input_.shown() + ": damaged or not an installer: " + reason};
}

// Reads `buffer` whole at `offset`: anything less means the file was cut
// short after it was checked.
Status InstallerFile::read_exactly(std::span<unsigned char> buffer,
                                   int64_t offset) const {
  Result<size_t> got = input_.read_at(buffer, offset);
  if (!got) return Error{got.error()};
  if (*got != buffer.size())
    return Error{input_.shown() + ": read failed at offset " +
                 std::to_string(offset + *got) + ": the file ended early"};
  return success();
}

Status InstallerFile::read_records() {
  int64_t trailer_at = check_.file_length - static_cast<int64_t>(kTrailerSize);
  for (int64_t offset = check_.first_record; offset < trailer_at;) {
    unsigned char bytes[kRecordSize];
    Status read = read_exactly(bytes, offset);
    if (!read) return read;
    RecordAt at{static_cast<uint32_t>(records_.size() + 1), offset, {}};
    decode_record(bytes, &at.record);
    offset += static_cast<int64_t>(kRecordSize);
    if (is_kind(at.record, RecordKind::File)) offset += at.record.size;
    records_.push_back(at);
  }
  return success();
}

Status InstallerFile::read_member(const RecordAt& at,
                                  const DataSink& sink) const {
  unsigned char buffer[64 * 1024];
  int64_t offset = at.offset + static_cast<int64_t>(kRecordSize);
  for (uint32_t left = at.record.size; left > 0;) {
    size_t want = std::min<size_t>(left, sizeof buffer);
    Status read = read_exactly({buffer, want}, offset);
    if (!read) return read;
    Status kept = sink({buffer, want});
    if (!kept) return kept;
    left -= static_cast<uint32_t>(want);
    offset += static_cast<int64_t>(want);
  }
  return success();
}

}  // namespace velk::pack
