/*
 * Picks, for the Linux or Windows target, the installer stub, the decoder stub and the codec of
 * the solid blocks, and checks a package's names against the target. Linux takes any name. For
 * Windows, each long name and link target is checked as UTF-8 paths. Each short CP437 name that
 * stands alone is checked too, and every failing entry is gathered into one ErrorList.
 */
#include "tools/target.h"

#include "platform/cp437_string.h"
#include "platform/win32/windows_names.h"
#include "tools/embedded_stub.h"
#include "tools/error_list.h"

namespace velk::pack {

Target host_target() {
#ifdef _WIN32
  return Target::Windows;
#else
  return Target::Linux;
#endif
}

std::optional<Target> parse_target(std::string_view word) {
  if (word == "linux") return Target::Linux;
  if (word == "windows") return Target::Windows;
  return std::nullopt;
}

const char* target_name(Target target) {
  // Any value but Windows reads as "linux", matching the two-value enum and parse_target.
  return target == Target::Windows ? "windows" : "linux";
}

Result<std::span<const unsigned char>> carried_stub(Target target) {
  // Only the Windows stub is tested for emptiness here; the Linux one is returned as embedded_stub
  // gives it.
  if (target == Target::Linux) return embedded_stub();
  std::span<const unsigned char> stub = embedded_windows_stub();
  if (stub.empty())
    return Error{
        "this velk-pack was built without the Windows stub (MinGW-w64 was "
        "missing); build velk-pack where g++-mingw-w64-x86-64-posix is "
        "installed, or give a Windows velk-install with --stub FILE"};
  return stub;
}

std::span<const unsigned char> carried_decoder_stub(Target target) {
  // This choice and target_codec's must stay paired: the Linux decoder stub decodes zstd, the
  // Windows one deflate.
  return target == Target::Linux ? embedded_decoder_stub()
                                 : embedded_windows_deflate_stub();
}

Codec target_codec(Target target) {
  return target == Target::Linux ? Codec::Zstd : Codec::Deflate;
}

Status check_names_for(Target target, const Package& package,
                       const std::string& source) {
  // Linux accepts every name, so nothing is checked.
  if (target != Target::Windows) return success();
  ErrorList errors(source);
  // A long name, or a link's target, UTF-8 with '/' between parts.
  auto check_long = [&](const PackageEntry& entry, const std::string& path,
                        bool is_target) {
    const char* part;
    size_t length;
    const char* problem = windows_long_name_problem(path.c_str(), is_target,
                                                    &part, &length);
    // A null problem means the name or target is acceptable; otherwise part and length point at
    // the failing part inside path.
    if (problem == nullptr) return;
    // When the failing part is the whole path, the message leaves out "has a part". For "a/b/c"
    // failing at "b", it reads: name "a/b/c" has a part "b" that …
    std::string whole(part, length);
    errors.add(entry.origin,
               std::string(is_target ? "link target \"" : "name \"") + path +
                   "\" " +
                   (whole == path ? "" : "has a part \"" + whole + "\" that ") +
                   problem + "; Windows cannot hold it (building for " +
                   "--target windows)");
  };
  for (const PackageEntry& entry : package) {
    // Execute records carry command text in their name fields, not a path, so no name rule
    // applies.
    if (entry.kind == RecordKind::Execute) continue;
    if (!entry.long_name.empty()) check_long(entry, entry.long_name, false);
    if (!entry.link_target.empty()) check_long(entry, entry.link_target, true);
    if (!entry.long_name.empty()) continue;  // `name` is then an alias
    const char* problem;
    const char* part;
    size_t length;
    if (!find_windows_name_problem(entry.name.c_str(), &problem, &part,
                                   &length))
      continue;
    // Short names are CP437 bytes, so both the name and its failing part are turned into UTF-8
    // before they are compared and shown.
    std::string shown = cp437_to_utf8(entry.name);
    std::string whole = cp437_to_utf8(std::string_view(part, length));
    errors.add(entry.origin,
               "name \"" + shown + "\" " +
                   (whole == shown ? "" : "has a part \"" + whole + "\" that ") +
                   problem + "; Windows cannot hold it (building for " +
                   "--target windows)");
  }
  if (!errors.empty()) return errors.error();
  return success();
}

}  // namespace velk::pack
