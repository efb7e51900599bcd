#include "tools/list_command.h"

#include <cstdio>
#include <cstring>

#include "tools/counted.h"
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

// "  replaced  1234  xxh64 0123456789abcdef", or "  absent".
std::string expectation_text(const ExpectationValue& expected) {
  std::string text = std::string("  ") + expected_name(expected.state);
  if (expected.state == Expected::Absent) return text;
  char figures[64];
  std::snprintf(figures, sizeof figures, "  %llu  xxh64 %016llx",
                static_cast<unsigned long long>(expected.size),
                static_cast<unsigned long long>(expected.hash));
  return text + figures;
}

// What an update expects, said once after its records.
std::string expectations_summary(const std::vector<Item>& items) {
  size_t counts[4] = {};
  for (const Item& item : items)
    if (item.expected) ++counts[static_cast<size_t>(item.expected->state)];
  size_t files = counts[0] + counts[1] + counts[2];
  if (files + counts[3] == 0) return "";
  std::string text = "update: runs only where " +
                     counted(files, "file stands", "files stand") +
                     " as the release it updates installed " +
                     (files == 1 ? "it" : "them") + " (" +
                     std::to_string(counts[1]) + " replaced, " +
                     std::to_string(counts[2]) + " deleted, " +
                     std::to_string(counts[0]) + " kept)";
  if (counts[3] > 0)
    text += " and " + counted(counts[3], "name is", "names are") + " free";
  return text + "\n";
}

}  // namespace

std::string record_kind_name(uint16_t kind) {
  if (is_original_kind(kind)) return find_record_kind(kind)->name;
  return "kind " + std::to_string(kind);
}

std::string format_item_line(const Item& item, bool sealed) {
  const InstallRecord& record = item.at.record;
  char number[32];
  std::string offset = (item.in_block != 0 ? "+" : "") +
                       std::to_string(item.offset);
  std::snprintf(number, sizeof number, "%10s", offset.c_str());
  std::string kind = item.link               ? "Link"
                     : item.block            ? "Block"
                     : item.remove_directory ? "RemoveDirectory"
                     : item.expected         ? "Expect"
                                             : record_kind_name(record.kind);
  std::string name = text_for_display(item.shown_name());
  if (item.link) name += " -> " + text_for_display(item.link_target);
  std::string line = std::string(number) + "  " +
                     padded(kind, kind.size(), kKindWidth) + "  " +
                     padded(name, display_columns(name), kNameWidth);
  if (item.seconds)
    line += "  " + format_time(*item.seconds);
  else if (record_uses(record, kFieldStamp))
    line += "  " + format_stamp({record.date, record.time, {}});
  if (record_uses(record, kFieldSize) && !item.link) {
    unsigned long long installed =
        item.codec ? item.codec->installed : record.size;
    std::snprintf(number, sizeof number, "  %10llu", installed);
    line += number;
    if (sealed && item.in_block != 0)
      std::snprintf(number, sizeof number, "  %10s", "-");
    else if (sealed)
      std::snprintf(number, sizeof number, "  %10lu",
                    static_cast<unsigned long>(record.size));
    if (sealed) line += number;
    if (item.block) line += std::string("  ") + codec_name(item.codec->codec);
    if (item.block && item.codec->x86) line += " x86";
  }
  if (item.expected) line += expectation_text(*item.expected);
  if (item.mode) {
    std::snprintf(number, sizeof number, "  mode=%04o", *item.mode);
    line += number;
  }
  return line.erase(line.find_last_not_of(' ') + 1);
}

Status list_installer(const std::filesystem::path& installer,
                      std::ostream& out) {
  Result<InstallerFile> file = InstallerFile::open(installer);
  if (!file) return Error{file.error()};
  for (int i = 0; i < kPackageTexts; ++i)
    if (std::optional<std::string> text =
            file->package_text(static_cast<TextRole>(i))) {
      std::string name = package_text_kind(static_cast<TextRole>(i)).name;
      // No offset: the texts stand before every record.
      out << std::string(12, ' ') << padded(name, name.size(), kKindWidth)
          << "  " << text_for_display(*text) << '\n';
    }
  Status sound = file->sound();
  if (!sound) return sound;
  UpdateWalk walk;
  bool marked = false;
  for (const Item& item : file->items()) {
    // A block's own record is not carried out: its records are.
    std::string mark = item.link || item.block || item.remove_directory ||
                               item.expected
                           ? ""
                           : update_mark(walk.next(item.at.record.kind,
                                                   item.at.record.name));
    marked = marked || !mark.empty();
    out << format_item_line(item, file->sealed()) << mark << '\n';
  }
  out << file->describe() << '\n' << expectations_summary(file->items());
  if (marked)
    out << "[update ...]: what an update (CONFIG.DAT present) does "
           "differently\n";
  return success();
}

}  // namespace velk::pack
