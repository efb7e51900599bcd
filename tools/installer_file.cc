#include "tools/installer_file.h"

#include <algorithm>

#include "tools/counted.h"

namespace velk::pack {

PayloadCheck check_installer(int fd) {
  ReadOnlyFileSystem file;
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

Status InstallerFile::read_records() {
  int64_t trailer_at = check_.file_length - static_cast<int64_t>(kTrailerSize);
  for (int64_t offset = check_.first_record; offset < trailer_at;) {
    unsigned char bytes[kRecordSize];
    Status read = input_.read_exactly_at(bytes, offset);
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
    Status read = input_.read_exactly_at({buffer, want}, offset);
    if (!read) return read;
    Status kept = sink({buffer, want});
    if (!kept) return kept;
    left -= static_cast<uint32_t>(want);
    offset += static_cast<int64_t>(want);
  }
  return success();
}

}  // namespace velk::pack
