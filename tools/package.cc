#include "tools/package.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "tools/unique_fd.h"

namespace velk::pack {

uint64_t member_bytes(const Package& package) {
  uint64_t total = 0;
  for (const PackageEntry& entry : package) total += entry.size;
  return total;
}

Result<PackageEntry> file_entry(const std::filesystem::path& source,
                                std::string name, std::optional<Stamp> stamp) {
  // Opening it now, not only when packing, stops the build before anything
  // is written when a source cannot be read. O_NONBLOCK keeps a FIFO from
  // holding the build up before it is found not to be a regular file.
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid())
    return Error{std::string("cannot be read: ") + std::strerror(errno)};
  struct stat info;
  if (::fstat(fd.get(), &info) != 0)
    return Error{std::string("cannot be read: ") + std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"is not a regular file"};
  auto size = static_cast<uint64_t>(info.st_size);
  if (size > kMaxMemberSize)
    return Error{"is " + std::to_string(size) +
                 " bytes; a File record holds at most " +
                 std::to_string(kMaxMemberSize)};
  if (!stamp) {
    Result<Stamp> modified = stamp_from_time(info.st_mtime);
    if (!modified) return Error{"was " + modified.error()};
    stamp = *modified;
  }
  return PackageEntry{
      RecordKind::File, std::move(name), *stamp, source, size, {}};
}

}  // namespace velk::pack
