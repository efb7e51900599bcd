// Any bytes as a velk-pack package script: the parser ends without a crash
// or a sanitizer report, every refusal names the script and line, and every
// entry it accepts fits its record and stays inside the install directory.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "payload/format.h"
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

void check_entry(const pack::PackageEntry& entry) {
  require(starts_with_script_name(entry.origin));
  require(entry.name.size() <= kMaxNameLength);
  require(entry.name.find('\0') == std::string::npos);
  switch (entry.kind) {
    case RecordKind::Overwrite:
    case RecordKind::KeepExisting:
      require(entry.name.empty());
      return;
    case RecordKind::Execute:
      require(!entry.name.empty());
      return;
    case RecordKind::Directory:
    case RecordKind::Delete:
      require(!pack::reason_name_leaves_directory(entry.name));
      return;
    case RecordKind::File:
    case RecordKind::Touch:
      // Taken inside the destination directory: one plain name, which a
      // drive prefix cannot lead out of, but ".." could.
      require(!entry.name.empty() && entry.name != "." && entry.name != "..");
      require(entry.name.find_first_of("\\/") == std::string::npos);
      require(stamp_is_possible(entry.stamp.date, entry.stamp.time));
      require(entry.size <= pack::kMaxMemberSize);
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
  return 0;
}
