#include "tools/list_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/utf8_text.h"
#include "tools/counted.h"
#include "tools/cp437_text.h"
#include "tools/stamp.h"
#include "tools/update_check.h"

namespace velk::pack {
namespace {

// A name is never cut shorter than this: a line with much after it may run
// past the width rather than show nothing recognisable.
constexpr size_t kShortestName = 12;
// Room enough for most names: lines that say more after their columns may
// take it from them.
constexpr size_t kRoomyName = 20;
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // …

// One line of the listing in its parts: those before the name and the
// date, sizes and mode after it line up in columns; the name takes the room
// the line leaves.
struct Line {
  std::string offset;  // "" for a package text
  std::string kind;
  std::string name;  // display text, whole
  std::string date, size, mode;
  // Said after the columns: what an update does differently, what an
  // update expects, a block's codec.
  std::string trailer;
  // Where an update puts a file instead: "[update: in DIR]".
  std::string moved_to;
};

std::string padded(std::string text, size_t width) {
  size_t columns = display_columns(text);
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

std::string right_aligned(const std::string& text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text
                             : text;
}

// The byte offsets at which the code points of `text` start, and its end.
std::vector<size_t> code_point_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size();) {
    starts.push_back(at);
    utf8_next(text.data(), text.size(), &at);
  }
  starts.push_back(text.size());
  return starts;
}

// `text` in at most `columns` columns: whole when it fits, else its start
// and its end with "…" between, which tells a cut name from another.
std::string cut_middle(const std::string& text, size_t columns) {
  if (display_columns(text) <= columns) return text;
  if (columns == 0) return "";
  size_t keep = columns - 1;
  size_t used = 0;
  size_t head = utf8_fit(text.data(), text.size(), (keep + 1) / 2, &used);
  size_t tail_columns = keep - used;
  std::vector<size_t> starts = code_point_starts(text);
  size_t tail = text.size();
  for (size_t i = starts.size() - 1; i-- > 0;) {
    if (starts[i] < head) break;
    if (display_columns(text.substr(starts[i])) > tail_columns) break;
    tail = starts[i];
  }
  return text.substr(0, head) + kEllipsis + text.substr(tail);
}

bool is_path_kind(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  return info != nullptr && info->name_meaning == NameMeaning::Path;
}

// A record's own name as it is shown: its glyphs, and '/' between the
// parts of a path, as long names have them.
std::string shown_record_name(std::string_view cp437, bool path) {
  std::string shown = cp437_for_display(cp437);
  if (path) std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

std::string shown_name(const Item& item) {
  if (!item.long_name.empty()) return text_for_display(item.long_name);
  return shown_record_name(item.at.record.name,
                           is_path_kind(item.at.record.kind));
}

std::string kind_of(const Item& item) {
  return item.link               ? "Link"
         : item.block            ? "Block"
         : item.remove_directory ? "RemoveDirectory"
         : item.expected         ? "Expect"
                                 : record_kind_name(item.at.record.kind);
}

// What an update does differently with `item`, in the order the records
// stand.
UpdateWalk::Step update_step(const Item& item, UpdateWalk& walk) {
  // A block's own record is not carried out: its records are.
  if (item.link || item.block || item.remove_directory || item.expected)
    return {};
  return walk.next(item.at.record.kind, item.at.record.name);
}

// "[update skips]", "[update: in DOCS/OLD]" or nothing.
std::string update_mark(const UpdateWalk::Step& step) {
  if (step.skipped) return "[update skips]";
  if (step.moved_to)
    return "[update: in " + shown_record_name(*step.moved_to, true) + "]";
  return "";
}

std::optional<std::string> time_of(const Item& item) {
  if (item.seconds) return format_time(*item.seconds);
  const InstallRecord& record = item.at.record;
  if (record_uses(record, kFieldStamp))
    return format_stamp({record.date, record.time, {}});
  return std::nullopt;
}

bool has_size(const Item& item) {
  return record_uses(item.at.record, kFieldSize) && !item.link;
}

uint64_t installed_size(const Item& item) {
  return item.codec ? item.codec->installed : item.at.record.size;
}

// "replaced  1234  xxh64 0123456789abcdef", or "absent".
std::string expectation_text(const ExpectationValue& expected) {
  std::string text = expected_name(expected.state);
  if (expected.state == Expected::Absent) return text;
  char figures[64];
  std::snprintf(figures, sizeof figures, "  %llu  xxh64 %016llx",
                static_cast<unsigned long long>(expected.size),
                static_cast<unsigned long long>(expected.hash));
  return text + figures;
}

std::string octal_mode(uint16_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

Line line_of(const Item& item, const UpdateWalk::Step& step) {
  Line line;
  line.offset = (item.in_block != 0 ? "+" : "") + std::to_string(item.offset);
  line.kind = kind_of(item);
  line.name = shown_name(item);
  if (item.link) line.name += " -> " + text_for_display(item.link_target);
  line.date = time_of(item).value_or("");
  if (has_size(item)) line.size = std::to_string(installed_size(item));
  if (item.mode) line.mode = "mode=" + octal_mode(*item.mode);
  if (step.skipped) line.trailer = update_mark(step);
  if (step.moved_to) line.moved_to = shown_record_name(*step.moved_to, true);
  if (item.expected) line.trailer = expectation_text(*item.expected);
  // What a block takes in the installer file: only its line says, as only
  // a block's bytes differ from what they install.
  if (item.block)
    line.trailer = std::to_string(item.at.record.size) + "  " +
                   codec_name(item.codec->codec) +
                   (item.codec->x86 ? " x86" : "");
  return line;
}

// What an update expects, said once after its records: `counts` holds
// how many Expect records there are of each state.
std::string expectations_summary(const uint64_t (&counts)[4]) {
  uint64_t files = counts[0] + counts[1] + counts[2];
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

// Lays the lines out in columns within kListColumns (or whole, when
// `wide`). It measures every line first, one at a time, keeping only the
// widths, so that a listing of any length takes the same memory. The
// package's texts stand apart, before the records.
class Layout {
 public:
  explicit Layout(bool wide) : wide_(wide) {}

  void measure(const Line& line) {
    if (line.offset.empty()) {
      text_kind_ = std::max(text_kind_, line.kind.size());
      return;
    }
    offset_ = std::max(offset_, line.offset.size());
    kind_ = std::max(kind_, line.kind.size());
    size_ = std::max(size_, line.size.size());
    std::string after = all_after(line, line.moved_to, line.size.size());
    if (after.empty()) return;
    // Without the size's digits: the size column's width is known only
    // once every line is measured.
    Widths& widths = line.size.empty() ? unsized_ : sized_;
    widths.columns = std::max(
        widths.columns,
        display_columns(columns_after(line, line.size.size())) -
            line.size.size());
    widths.everything = std::max(
        widths.everything, display_columns(after) - line.size.size());
    longest_ = std::max(longest_, display_columns(line.name));
  }

  // After every line is measured: the room of the names.
  void settle() {
    size_t columns = std::max(sized_.columns + size_, unsized_.columns);
    size_t everything =
        std::max(sized_.everything + size_, unsized_.everything);
    // The lines with something said after their columns line up with the
    // others, unless that leaves the names too little room: then theirs
    // are cut shorter.
    name_ = room_for_name(everything);
    if (name_ < std::min(longest_, kRoomyName))
      name_ = std::max(room_for_name(columns), kShortestName);
  }

  std::string render(const Line& line) const {
    bool text_line = line.offset.empty();
    std::string text =
        std::string(offset_, ' ') + "  " +
        padded(line.kind, text_line ? text_kind_ : kind_) + "  ";
    if (!text_line) text.replace(0, offset_, right_aligned(line.offset, offset_));
    size_t before = display_columns(text);
    std::string after = all_after(line, line.moved_to, size_);
    if (after.empty()) {
      text += wide_ ? line.name : cut_middle(line.name, left(before));
    } else {
      size_t width = std::min(name_, left(before + 2 + display_columns(after)));
      width = std::max(width, kShortestName);
      // What an update's other directory leaves of the line.
      if (!line.moved_to.empty() && !wide_) {
        size_t rest = display_columns(all_after(line, "", size_));
        after = all_after(line,
                          cut_middle(line.moved_to,
                                     std::max<size_t>(
                                         left(before + width + 2 + rest), 1)),
                          size_);
      }
      text += padded(wide_ ? line.name : cut_middle(line.name, width), width) +
              "  " + after;
    }
    return text.erase(text.find_last_not_of(' ') + 1);
  }

 private:
  // What is left of the line after `taken` columns.
  static size_t left(size_t taken) {
    return taken < kListColumns ? kListColumns - taken : 0;
  }

  // What a record's line leaves its name when `after` columns follow it.
  size_t room_for_name(size_t after) const {
    return left(offset_ + 2 + kind_ + 2 + 2 + after);
  }

  // The columns after the name and what follows them, the size right
  // aligned in `size` columns; an update's other directory shown as
  // `moved_to`.
  static std::string all_after(const Line& line, const std::string& moved_to,
                               size_t size) {
    std::string after = columns_after(line, size);
    std::string trailer = line.trailer;
    if (!line.moved_to.empty()) trailer = "[update: in " + moved_to + "]";
    if (!trailer.empty()) after += (after.empty() ? "" : "  ") + trailer;
    return after;
  }

  // The date, the size and the mode: the columns after the name.
  static std::string columns_after(const Line& line, size_t size) {
    std::string text = line.date;
    auto add = [&](const std::string& part) {
      if (!part.empty()) text += (text.empty() ? "" : "  ") + part;
    };
    if (!line.size.empty()) add(right_aligned(line.size, size));
    add(line.mode);
    return text;
  }

  // The widest of what follows the names, without the size's digits.
  struct Widths {
    size_t columns = 0;     // the date, the size and the mode
    size_t everything = 0;  // and what is said after them
  };

  bool wide_;
  size_t offset_ = 0, kind_ = 0, text_kind_ = 0, size_ = 0, name_ = 0;
  Widths sized_, unsized_;
  size_t longest_ = 0;  // of the names with something after them
};

// JSON text of UTF-8 `text`: quoted, its quotes, backslashes and control
// characters escaped.
std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits,
                static_cast<unsigned long long>(value));
  return text;
}

// One JSON object, its members added in order.
class JsonObject {
 public:
  JsonObject& raw(std::string_view key, const std::string& value) {
    text_ += (text_.empty() ? "{" : ", ") + json_string(key) + ": " + value;
    return *this;
  }
  JsonObject& text(std::string_view key, std::string_view value) {
    return raw(key, json_string(value));
  }
  JsonObject& number(std::string_view key, long long value) {
    return raw(key, std::to_string(value));
  }
  JsonObject& flag(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
  }
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string json_item(const Item& item, bool sealed, const std::string& mark) {
  JsonObject object;
  object.number("record", item.number)
      .number("offset", item.offset)
      .number("block", item.in_block)
      .text("kind", kind_of(item));
  std::string shown = shown_name(item);
  if (!shown.empty()) {
    object.text("name", item.long_name.empty() ? shown : item.long_name);
    if (!item.long_name.empty() && !item.link && !item.expected &&
        !item.remove_directory)
      object.text("alias", shown_record_name(item.at.record.name,
                                             is_path_kind(item.at.record.kind)));
  }
  if (item.link) object.text("link_target", item.link_target);
  if (std::optional<std::string> time = time_of(item)) {
    object.text("time", *time);
    std::optional<int64_t> seconds =
        item.seconds ? item.seconds
                     : time_from_stamp({item.at.record.date,
                                        item.at.record.time, {}});
    if (seconds) object.number("seconds", *seconds);
  }
  if (has_size(item)) {
    object.number("size", static_cast<long long>(installed_size(item)));
    if (sealed && item.in_block == 0) object.number("stored", item.at.record.size);
  }
  if (item.codec) {
    object.text("codec", codec_name(item.codec->codec));
    if (item.block) object.flag("x86", item.codec->x86);
  }
  if (item.check) object.text("check", hex(*item.check, 8));
  if (item.mode) object.text("mode", octal_mode(*item.mode));
  if (item.expected)
    object.raw("expect",
               JsonObject()
                   .text("state", expected_name(item.expected->state))
                   .number("size", static_cast<long long>(item.expected->size))
                   .text("xxh64", hex(item.expected->hash, 16))
                   .str());
  if (!mark.empty()) object.text("update", mark);
  return object.str();
}

std::string json_texts(const InstallerFile& file) {
  JsonObject texts;
  for (int i = 0; i < kPackageTexts; ++i) {
    auto role = static_cast<TextRole>(i);
    if (std::optional<std::string> text = file.package_text(role))
      texts.text(package_text_kind(role).name, *text);
  }
  return texts.str();
}

std::string json_summary(const PayloadSummary& s) {
  return JsonObject()
      .number("records", static_cast<long long>(s.records))
      .number("files", static_cast<long long>(s.files))
      .number("data_bytes", static_cast<long long>(s.data_bytes))
      .number("solid_blocks", s.blocks)
      .number("stored_in_blocks", static_cast<long long>(s.stored_in_blocks))
      .number("stub_bytes", static_cast<long long>(s.stub_bytes))
      .str();
}

Status write_json(const std::filesystem::path& installer,
                  const InstallerFile& file, std::ostream& out) {
  std::optional<Target> target = file.target();
  out << "{\"format\": \"velk-pack list\", \"version\": 1,\n"
      << " \"installer\": " << json_string(installer.string()) << ",\n"
      << " \"target\": "
      << (target ? json_string(target_name(*target)) : "null") << ",\n"
      << " \"sealed\": " << (file.sealed() ? "true" : "false") << ",\n"
      << " \"texts\": " << json_texts(file) << ",\n"
      << " \"records\": [";
  UpdateWalk walk;
  const char* separator = "\n  ";
  Status walked = file.for_each_item([&](const Item& item) {
    std::string mark = update_mark(update_step(item, walk));
    out << separator << json_item(item, file.sealed(), mark);
    separator = ",\n  ";
  });
  if (!walked) return walked;
  out << "],\n \"summary\": " << json_summary(file.summary()) << "}\n";
  return success();
}

// `text` (ending with a line end) in lines of at most kListColumns, broken
// between words.
std::string wrapped(const std::string& text) {
  std::string lines, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find_first_of(" \n", start), text.size());
    std::string word = text.substr(start, end - start);
    if (!line.empty() && display_columns(line + " " + word) > kListColumns) {
      lines += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    if (end == text.size() || text[end] == '\n') {
      lines += line + "\n";
      line.clear();
    }
    start = end + 1;
  }
  return lines;
}

// The package's texts as lines, before the records.
std::vector<Line> text_lines(const InstallerFile& file) {
  std::vector<Line> lines;
  for (int i = 0; i < kPackageTexts; ++i) {
    auto role = static_cast<TextRole>(i);
    if (std::optional<std::string> text = file.package_text(role))
      // No offset: the texts stand before every record.
      lines.push_back({"", package_text_kind(role).name,
                       text_for_display(*text), {}, {}, {}, {}, {}});
  }
  return lines;
}

// What one walk over the items learns besides their lines.
struct Walked {
  bool marked = false;  // an update does something differently
  uint64_t expected[4] = {};  // Expect records, by state
};

// Hands each item's line to `take`, in order.
Status for_each_line(const InstallerFile& file, Walked* walked,
                     const std::function<void(const Line&)>& take) {
  UpdateWalk walk;
  return file.for_each_item([&](const Item& item) {
    UpdateWalk::Step step = update_step(item, walk);
    walked->marked = walked->marked || step.skipped || step.moved_to;
    if (item.expected)
      ++walked->expected[static_cast<size_t>(item.expected->state)];
    take(line_of(item, step));
  });
}

Status write_lines(const InstallerFile& file, bool wide, std::ostream& out) {
  std::vector<Line> texts = text_lines(file);
  Layout layout(wide);
  for (const Line& line : texts) layout.measure(line);
  Walked measured;
  Status walked = for_each_line(file, &measured,
                                [&](const Line& line) { layout.measure(line); });
  if (!walked) return walked;
  layout.settle();
  for (const Line& line : texts) out << layout.render(line) << '\n';
  Walked printed;
  walked = for_each_line(file, &printed, [&](const Line& line) {
    out << layout.render(line) << '\n';
  });
  if (!walked) return walked;
  std::string summary =
      file.describe() + "\n" + expectations_summary(printed.expected);
  if (printed.marked)
    summary +=
        "[update ...]: what an update (CONFIG.DAT present) does differently\n";
  out << (wide ? summary : wrapped(summary));
  return success();
}

}  // namespace

std::string record_kind_name(uint16_t kind) {
  if (is_original_kind(kind)) return find_record_kind(kind)->name;
  return "kind " + std::to_string(kind);
}

Status list_installer(const std::filesystem::path& installer,
                      std::ostream& out, const ListOptions& options) {
  Result<InstallerFile> file = InstallerFile::open(installer);
  if (!file) return Error{file.error()};
  Status sound = file->sound();
  if (!sound) return sound;
  if (options.json) return write_json(installer, *file, out);
  return write_lines(*file, options.wide, out);
}

}  // namespace velk::pack
