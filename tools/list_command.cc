#include "tools/list_command.h"

#include <cstdio>
#include <cstring>

#include "tools/cp437_text.h"
#include "tools/stamp.h"
#include "tools/update_check.h"

namespace velk::pack {
namespace {

constexpr size_t kKindWidth = 12;
constexpr size_t kNameWidth = kNameFieldSize;

// Pads to `width` characters; display text may take several bytes each.
std::string padded(std::string text, size_t characters, size_t width) {
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

// "  [update skips]", "  [update: in .]" or nothing.
std::string update_mark(const UpdateWalk::Step& step) {
  if (step.skipped) return "  [update skips]";
  if (step.moved_to)
    return "  [update: in " + cp437_for_display(*step.moved_to) + "]";
  return "";
}

}  // namespace

std::string record_kind_name(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  return info != nullptr ? info->name : "kind " + std::to_string(kind);
}

std::string format_record_line(const RecordAt& at) {
  char offset[24];
  std::snprintf(offset, sizeof offset, "%10lld",
                static_cast<long long>(at.offset));
  std::string kind = record_kind_name(at.record.kind);
  size_t name_length = std::strlen(at.record.name);
  std::string line =
      std::string(offset) + "  " + padded(kind, kind.size(), kKindWidth) +
      "  " + padded(cp437_for_display(at.record.name), name_length, kNameWidth);
  if (record_uses(at.record, kFieldStamp))
    line += "  " + format_stamp({at.record.date, at.record.time});
  if (record_uses(at.record, kFieldSize)) {
    char size[24];
    std::snprintf(size, sizeof size, "  %10lu",
                  static_cast<unsigned long>(at.record.size));
    line += size;
  }
  return line.erase(line.find_last_not_of(' ') + 1);
}

Status list_installer(const std::filesystem::path& installer,
                      std::ostream& out) {
  Result<InstallerFile> file = InstallerFile::open(installer);
  if (!file) return Error{file.error()};
  UpdateWalk walk;
  bool marked = false;
  for (const RecordAt& at : file->records()) {
    std::string mark = update_mark(walk.next(at.record.kind, at.record.name));
    marked = marked || !mark.empty();
    out << format_record_line(at) << mark << '\n';
  }
  out << describe_payload(file->check()) << '\n';
  if (marked)
    out << "[update ...]: what an update (CONFIG.DAT present) does "
           "differently\n";
  return success();
}

}  // namespace velk::pack
