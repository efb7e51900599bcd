#include "tools/package.h"

#include "tools/file_io.h"

namespace velk::pack {

uint64_t member_bytes(const Package& package) {
  uint64_t total = 0;
  for (const PackageEntry& entry : package) total += entry.size;
  return total;
}

Result<PackageEntry> file_entry(const std::filesystem::path& source,
                                std::string name, std::optional<Stamp> stamp) {
  // Opening it now, not only when packing, stops the build before anything
  // is written when a source cannot be read.
  Result<InputFile> file = InputFile::open_unnamed(source, "");
  if (!file) return Error{file.error()};
  auto size = static_cast<uint64_t>(file->info().st_size);
  if (size > kMaxMemberSize)
    return Error{"it is " + std::to_string(size) +
                 " bytes; a File record holds at most " +
                 std::to_string(kMaxMemberSize)};
  if (!stamp) {
    Result<Stamp> modified = stamp_from_time(file->info().st_mtime);
    if (!modified) return Error{"it was " + modified.error()};
    stamp = *modified;
  }
  return PackageEntry{
      RecordKind::File, std::move(name), *stamp, source, size, {}};
}

}  // namespace velk::pack
