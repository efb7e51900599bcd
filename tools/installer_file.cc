#include "tools/installer_file.h"

#include <cerrno>
#include <cstring>

#include "payload/member_reader.h"
#include "tools/counted.h"

namespace velk::pack {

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

Error InstallerFile::read_failure(int64_t offset, const char* why) const {
  return Error{input_.shown() + ": read failed at offset " +
               std::to_string(offset) + ": " + why};
}

Status InstallerFile::read_records() {
  DescriptorSource source(input_.fd());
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
  DescriptorSource source(input_.fd());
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
