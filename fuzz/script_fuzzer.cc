// Any bytes as a velk-pack package script: the parser ends without a crash
// or a sanitizer report, every refusal names the script and line, and every
// entry it accepts fits its record and stays inside the install directory.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "payload/extension.h"
#include "payload/format.h"
#include "platform/utf8_text.h"
#include "tools/record_names.h"
#include "tools/script_parser.h"

namespace velk {
namespace {

constexpr std::string_view kScriptName = "fuzz.vpk";

void require(bool promise) {
  if (!promise) abort();
}

bool starts_with_script_name(const std::string& text) {
  return text.compare(0, kScriptName.size(), kScriptName) == 0 &&
         text.size() > kScriptName.size() && text[kScriptName.size()] == ':';
}

// The script's folder, made once: two sources that File lines may name. It
// has a fixed name so that every run, however it ends, reuses the one folder.
const std::filesystem::path& script_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path made =
        std::filesystem::temp_directory_path() / "velk-fuzz-script-sources";
    std::filesystem::create_directories(made);
    std::ofstream(made / "a.txt") << "a";
    std::ofstream(made / "B.DAT") << "bee";
    return made;
  }();
  return folder;
}

// A long path stays inside the install directory: no part is empty, "."
// or "..", and it does not start with a slash.
bool long_path_stays_inside(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

void check_entry(const pack::PackageEntry& entry) {
  require(starts_with_script_name(entry.origin));
  require(entry.name.size() <= kMaxNameLength);
  require(entry.name.find('\0') == std::string::npos);
  const std::string& long_name = entry.long_name;
  require(long_name.empty() || (utf8_is_valid(long_name.data(),
                                              long_name.size()) &&
                                long_name.size() <= kMaxPathBytes));
  // A name goes either into the record or into a LongName.
  bool named = !entry.name.empty() || !long_name.empty();
  switch (entry.kind) {
    case RecordKind::Overwrite:
    case RecordKind::KeepExisting:
      require(!named);
      return;
    case RecordKind::Execute:
      require(named);
      return;
    case RecordKind::Directory:
    case RecordKind::Delete:
      require(named);
      require(!pack::reason_name_leaves_directory(entry.name));
      require(long_name.empty() || long_path_stays_inside(long_name));
      return;
    case RecordKind::File:
    case RecordKind::Touch:
    case RecordKind::Link:
      // Taken inside the destination directory: one plain name, which a
      // drive prefix cannot lead out of, but ".." could.
      require(named && entry.name != "." && entry.name != "..");
      require(entry.name.find_first_of("\\/") == std::string::npos);
      require(long_name.size() <= kMaxNameBytes &&
              long_name.find('/') == std::string::npos &&
              long_name != "." && long_name != "..");
      require(entry.kind == RecordKind::Link ||
              stamp_is_possible(entry.stamp.date, entry.stamp.time));
      require(entry.kind != RecordKind::Link ||
              pack::check_link_target(entry.link_target).ok());
      require(entry.size <= pack::kMaxMemberSize);
      return;
    case RecordKind::Description:
    case RecordKind::Notice:
    case RecordKind::StartName:
    case RecordKind::CompletionLine:
      require(pack::check_screen_text(
          entry.text,
          find_record_kind(static_cast<uint16_t>(entry.kind))->max_columns)
                  .ok());
      return;
    default:
      break;
  }
  abort();  // a kind the script has no word for
}

}  // namespace
}  // namespace velk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pack::Result<pack::Package> package =
      pack::parse_script(text, kScriptName, script_folder());
  if (!package) {
    require(starts_with_script_name(package.error()));
    return 0;
  }
  for (const pack::PackageEntry& entry : *package) check_entry(entry);
  // Every record that a LongName names gets an alias that fits it.
  pack::plan_record_names(*package);
  for (const pack::PackageEntry& entry : *package) {
    require(entry.name.size() <= kMaxNameLength);
    require(entry.long_name.empty() || entry.kind == RecordKind::Link ||
            !entry.name.empty());
  }
  return 0;
}
