/*
 * Turns a Package into what packing needs: the bytes its members bring, the records each entry
 * takes, the directory paths they fall in and the names their records hold. plan_record_names puts
 * the package texts first and the Expect records after them, reserves every name a record can hold
 * as it stands, and only then gives aliases, walking the entries in order and following the
 * current directory from each Directory entry. file_entry makes the File entries that this
 * planning later names.
 */
#include "tools/package.h"

#include <algorithm>

#include "payload/extension.h"
#include "tools/file_io.h"
#include "tools/short_names.h"

namespace velk::pack {

uint64_t member_bytes(const Package& package) {
  uint64_t total = 0;
  // Only File entries set a size; every other entry keeps the default 0, so the sum over all
  // entries is the File total.
  for (const PackageEntry& entry : package) total += entry.size;
  return total;
}

std::string directory_path(const PackageEntry& entry) {
  std::string path = utf8_of({entry.name, entry.long_name}, true);
  // The install directory comes out of utf8_of as "." and is turned into "", the spelling
  // directory_path promises for it.
  return path == "." ? "" : path;
}

bool is_package_text(RecordKind kind) {
  const RecordKindInfo* info = find_record_kind(static_cast<uint16_t>(kind));
  return info != nullptr && info->role == KindRole::PackageText;
}

bool stands_first(RecordKind kind) {
  return is_package_text(kind) || kind == RecordKind::Expect;
}

uint64_t records_of(const PackageEntry& entry) {
  auto records = [](size_t bytes) {
    return static_cast<uint64_t>(extension_record_count(bytes));
  };
  if (is_package_text(entry.kind)) return records(entry.text.size());
  if (entry.kind == RecordKind::Expect)
    return records(kExpectationHead + entry.long_name.size());
  if (entry.kind == RecordKind::RemoveDirectory)
    return records(entry.long_name.size());
  // Every other kind takes one record more when its stamp is exact.
  uint64_t count = entry.stamp.exact ? 1 : 0;
  if (entry.kind == RecordKind::Link)
    return count + records(entry.link_target.size()) +
           records(entry.long_name.size());
  if (!entry.long_name.empty()) count += records(entry.long_name.size());
  if (entry.mode) ++count;
  // The 1 is the entry's own record: a File with no long name, no mode and an inexact stamp takes
  // 1 record, and one with an exact stamp and a mode takes 3.
  return count + 1;
}

namespace {

// Notes every name that records hold as they are, in the directory where
// an older walker puts it, so that no alias takes it.
void reserve_fitting_names(const Package& package, ShortNames& names) {
  std::string dir;
  for (const PackageEntry& entry : package) {
    if (entry.kind == RecordKind::Directory) {
      // A Directory without a long name sets the current directory from its own name before its
      // parts are walked; one with a long name sets it only afterwards.
      if (entry.long_name.empty()) dir = directory_path(entry);
      std::string path = entry.long_name.empty() ? dir : entry.long_name;
      std::string parent;
      size_t start = 0;
      // Each part is reserved under the path before it: for "a/b", "a" under "" and "b" under "a",
      // when fitting_file_name accepts the part.
      while (start < path.size()) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (std::optional<std::string> fits = fitting_file_name(part))
          names.reserve(parent, *fits);
        parent += (parent.empty() ? "" : "/") + part;
        start = end + 1;
      }
      if (!entry.long_name.empty()) dir = entry.long_name;
    } else if ((entry.kind == RecordKind::File ||
                entry.kind == RecordKind::Touch) &&
               entry.long_name.empty()) {
      // A File or Touch without a long name keeps `name` as it is, so that name is taken in the
      // current directory.
      names.reserve(dir, entry.name);
    }
  }
}

}  // namespace

void plan_record_names(Package& package) {
  // The texts first, then an update's Expect records, then the rest.
  auto leading = std::stable_partition(
      package.begin(), package.end(),
      [](const PackageEntry& entry) { return stands_first(entry.kind); });
  // For [File, Expect, Description], the first partition gives [Expect, Description, File] with
  // `leading` after Description, and this one gives [Description, Expect, File].
  std::stable_partition(
      package.begin(), leading,
      [](const PackageEntry& entry) { return is_package_text(entry.kind); });
  ShortNames names;
  // Reserving over the whole package before any alias is given keeps an alias from taking a name
  // that a later entry holds as it is.
  reserve_fitting_names(package, names);
  std::string dir;
  for (PackageEntry& entry : package) {
    const std::string& long_name = entry.long_name;
    switch (entry.kind) {
      case RecordKind::Directory:
        if (!long_name.empty()) entry.name = names.directory_name(long_name);
        // Read after the alias is set, so the entries that follow are named inside this directory.
        dir = directory_path(entry);
        break;
      case RecordKind::File:
        // Every File goes through file_name with its name in UTF-8, whether or not it has a long
        // name.
        entry.name = names.file_name(dir, utf8_of({entry.name, long_name},
                                                  false));
        break;
      case RecordKind::Touch:
        if (!long_name.empty()) entry.name = names.touch_name(dir, long_name);
        break;
      case RecordKind::Delete:
        if (!long_name.empty()) entry.name = names.delete_name(long_name);
        break;
      case RecordKind::Execute:
        if (!long_name.empty()) entry.name = kNoCommand;
        break;
      default:
        break;
    }
  }
}

Result<PackageEntry> file_entry(const std::filesystem::path& source,
                                RecordName name, std::optional<Stamp> stamp) {
  // Opening it now, not only when packing, stops the build before anything
  // is written when a source cannot be read.
  Result<InputFile> file = InputFile::open_unnamed(source, "");
  // The error is passed on as it is; the caller puts the source's name in front.
  if (!file) return Error{file.error()};
  auto size = static_cast<uint64_t>(file->info().st_size);
  if (size > kMaxMemberSize)
    return Error{"it is " + std::to_string(size) +
                 " bytes; a File record holds at most " +
                 std::to_string(kMaxMemberSize)};
  // A given stamp wins; only without one does the file's modification time stand in.
  if (!stamp) stamp = stamp_from_time(file->info().st_mtime);
  PackageEntry entry{RecordKind::File, std::move(name.name), *stamp, source,
                     size, {}};
  entry.long_name = std::move(name.long_name);
  return entry;
}

}  // namespace velk::pack
