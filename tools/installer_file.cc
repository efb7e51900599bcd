#include "tools/installer_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "payload/member_reader.h"
#include "tools/counted.h"

namespace velk::pack {

int64_t DescriptorSource::source_length() {
  struct stat info;
  if (::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

long DescriptorSource::source_read_at(int64_t offset, void* buffer,
                                      size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd_, at + done, count - done,
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

PayloadCheck check_installer(int fd) {
  DescriptorSource source(fd);
  return check_payload(source);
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
    return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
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

Error InstallerFile::read_failure(int64_t offset, const char* why) const {
  return Error{path_.string() + ": read failed at offset " +
               std::to_string(offset) + ": " + why};
}

Status InstallerFile::read_records() {
  DescriptorSource source(fd_.get());
  RecordChain chain(source, check_.first_record, check_.trailer_at());
  for (;;) {
    RecordAt at;
    ChainStep step = chain.next(&at);
    if (step == ChainStep::End) return success();
    // The chain was proven a moment ago: anything else means the file
    // changed or could not be read since.
    if (step != ChainStep::Record)
      return read_failure(at.offset, "the file changed after it was checked");
    records_.push_back(at);
  }
}

Status InstallerFile::read_member(const RecordAt& at,
                                  const DataSink& sink) const {
  DescriptorSource source(fd_.get());
  std::vector<unsigned char> buffer(64 * 1024);
  MemberReader reader(source, buffer.data(), buffer.size());
  reader.start(at);
  const unsigned char* chunk = nullptr;
  while (!reader.done()) {
    int64_t offset = reader.position();
    errno = 0;
    long got = reader.next_chunk(&chunk);
    if (got <= 0) {
      int saved = errno;
      return read_failure(offset, saved != 0 ? std::strerror(saved)
                                             : "the file ended early");
    }
    Status kept = sink({chunk, static_cast<size_t>(got)});
    if (!kept) return kept;
  }
  return success();
}

}  // namespace velk::pack
