#include "tools/installer_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/posix_file_system.h"
#include "tools/counted.h"

namespace velk::pack {

PayloadCheck check_installer(int fd) {
  PosixFileSystem files;
  return check_payload(files, fd);
}

std::string describe_payload(const PayloadCheck& check) {
  return counted(check.records, "record") + ", " +
         counted(check.files, "file") + ", " +
         counted(check.data_bytes, "data byte") + ", " +
         counted(check.first_record, "stub byte");
}

Result<InstallerFile> InstallerFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid())
    return Error{path.string() + ": cannot open: " + std::strerror(errno)};
  struct stat info;
  if (::fstat(fd.get(), &info) == 0 && !S_ISREG(info.st_mode))
    return Error{path.string() + (S_ISDIR(info.st_mode)
                                      ? ": is a directory, not an installer"
                                      : ": is not a regular file, so not an "
                                        "installer")};
  InstallerFile file(path, std::move(fd));
  Status readable = file.require_sound();
  if (readable) readable = file.read_records();
  if (!readable) return Error{readable.error()};
  return file;
}

InstallerFile::InstallerFile(std::filesystem::path path, UniqueFd fd)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      check_(check_installer(fd_.get())) {}

Status InstallerFile::require_sound() const {
  if (check_.sound()) return success();
  char reason[160];
  describe_damage(check_, reason, sizeof reason);
  return Error{path_.string() + ": damaged or not an installer: " + reason};
}

Error InstallerFile::read_failure(int64_t offset, ssize_t got) const {
  // A read of nothing means the file was cut short after it was checked.
  const char* why = got == 0 ? "the file ended early" : std::strerror(errno);
  return Error{path_.string() + ": read failed at offset " +
               std::to_string(offset) + ": " + why};
}

Status InstallerFile::read_records() {
  int64_t trailer_at = check_.file_length - static_cast<int64_t>(kTrailerSize);
  for (int64_t offset = check_.first_record; offset < trailer_at;) {
    unsigned char bytes[kRecordSize];
    ssize_t got = ::pread(fd_.get(), bytes, kRecordSize, offset);
    if (got != static_cast<ssize_t>(kRecordSize))
      return read_failure(offset, got);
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
    ssize_t got = ::pread(fd_.get(), buffer, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return read_failure(offset, got);
    Status kept = sink({buffer, static_cast<size_t>(got)});
    if (!kept) return kept;
    left -= static_cast<uint32_t>(got);
    offset += got;
  }
  return success();
}

}  // namespace velk::pack
