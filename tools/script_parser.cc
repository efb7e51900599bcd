#include "tools/script_parser.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include "tools/counted.h"
#include "tools/error_list.h"
#include "tools/file_io.h"
#include "tools/package_texts.h"
#include "tools/record_names.h"
#include "tools/script_writer.h"

namespace velk::pack {
namespace {

// Far more than any package needs: a file larger than this is not a script.
constexpr uint64_t kMaxScriptSize = 64 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The line up to its comment; an error when a quote is left open.
Result<std::string_view> strip_comment(std::string_view text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '#' && !quoted) return text.substr(0, i);
  }
  if (quoted) return Error{"a double quote is not closed"};
  return text;
}

// Cuts `text` (no comment, quotes balanced) into words; returns where the
// first word ends.
size_t split_words(std::string_view text, std::vector<std::string>* words) {
  size_t first_end = text.size();
  size_t at = 0;
  while (true) {
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at == text.size()) return first_end;
    std::string word;
    bool quoted = false;
    for (; at < text.size() && (quoted || !is_blank(text[at])); ++at) {
      if (text[at] == '"')
        quoted = !quoted;
      else
        word += text[at];
    }
    if (words->empty()) first_end = at;
    words->push_back(std::move(word));
  }
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lowered;
}

using Arguments = std::vector<std::string>;

constexpr std::string_view kFileForm =
    "File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS] [mode=OOO]";
constexpr std::string_view kDirectoryForm =
    "Directory NAME [YYYY-MM-DD HH:MM:SS] [mode=OOO]";
constexpr std::string_view kLinkForm = "Link NAME TARGET [YYYY-MM-DD HH:MM:SS]";
constexpr std::string_view kTouchForm = "Touch NAME YYYY-MM-DD HH:MM:SS";

// Whether `word` is made of digits and `separator`s, with at least one
// separator: what a date ('-') or a time (':') written loosely looks like.
bool looks_like(std::string_view word, char separator) {
  return !word.empty() && word.find(separator) != std::string_view::npos &&
         std::all_of(word.begin(), word.end(), [&](char c) {
           return c == separator || (c >= '0' && c <= '9');
         });
}

bool looks_like_date(std::string_view word) { return looks_like(word, '-'); }
bool looks_like_time(std::string_view word) { return looks_like(word, ':'); }

// "Overwrite, KeepExisting, ..., Link, Title, ... or CompletionLine".
std::string keyword_list() {
  std::vector<std::string> words = {"Overwrite", "KeepExisting", "Directory",
                                    "File",      "Touch",        "Execute",
                                    "Delete",    "Link"};
  for (const TextOption& text : text_options())
    words.emplace_back(text_keyword(text.role));
  return one_of(words);
}

Error expected(std::string_view form) {
  return Error{"expected \"" + std::string(form) + "\""};
}

// The error for a line whose `word` stands where a NAME or a whole date and
// time should: half of a date and time says which half is missing.
Error half_stamp(const std::string& word, std::string_view form) {
  if (looks_like_date(word))
    return Error{"the date " + word + " has no time after it; " +
                 expected(form).message};
  if (looks_like_time(word))
    return Error{"the time " + word + " has no date before it; " +
                 expected(form).message};
  return expected(form);
}

// Turns one script line into its entry; `folder` is the script's. Checks
// of a line that do not depend on each other are all made, so an error
// may have several lines.
class LineParser {
 public:
  LineParser(const ScriptLine& line, const std::filesystem::path& folder)
      : line_(line), args_(line.arguments), folder_(folder) {}

  Result<PackageEntry> parse() {
    std::string keyword = lower(line_.keyword);
    if (keyword == "overwrite") return mode(RecordKind::Overwrite);
    if (keyword == "keepexisting") return mode(RecordKind::KeepExisting);
    if (keyword == "directory") return directory();
    if (keyword == "delete") return remove();
    if (keyword == "file") return file();
    if (keyword == "touch") return touch();
    if (keyword == "execute") return execute();
    if (keyword == "link") return link();
    if (std::optional<TextRole> text = text_of_keyword(keyword))
      return package_text(*text);
    return Error{"unknown keyword \"" + line_.keyword + "\"; expected " +
                 keyword_list()};
  }

 private:
  static PackageEntry entry(RecordKind kind, RecordName name) {
    PackageEntry made{kind, std::move(name.name), {}, {}, 0, {}};
    made.long_name = std::move(name.long_name);
    return made;
  }

  // Takes a last argument "mode=OOO" off the line: the permission bits, in
  // octal.
  Result<std::optional<uint16_t>> take_mode() {
    if (args_.empty() || args_.back().rfind("mode=", 0) != 0)
      return std::optional<uint16_t>();
    std::string digits = args_.back().substr(5);
    args_.pop_back();
    unsigned value = 0;
    bool octal = digits.size() >= 3 && digits.size() <= 4;
    for (char c : digits) {
      octal = octal && c >= '0' && c <= '7';
      value = value * 8 + static_cast<unsigned>(c - '0');
    }
    if (!octal)
      return Error{"bad mode \"" + digits +
                   "\": expected three or four octal digits, such as 755"};
    return std::optional<uint16_t>(static_cast<uint16_t>(value));
  }

  Result<PackageEntry> mode(RecordKind kind) {
    if (!args_.empty())
      return expected(kind == RecordKind::Overwrite ? "Overwrite"
                                                    : "KeepExisting");
    return entry(kind, {});
  }

  // NAME [DATE TIME] [mode=OOO]: a Directory record holds no date of its
  // own, so one given travels exact.
  Result<PackageEntry> directory() {
    Result<std::optional<uint16_t>> bits = take_mode();
    if (args_.size() == 2) return half_stamp(args_[1], kDirectoryForm);
    if (args_.size() != 1 && args_.size() != 3)
      return expected(kDirectoryForm);
    Result<RecordName> name = path_record_name(args_[0]);
    Result<std::optional<Stamp>> stamp = given_stamp(1);
    if (!bits || !name || !stamp) return Error{failures(bits, name, stamp)};
    PackageEntry made = entry(RecordKind::Directory, std::move(*name));
    made.mode = *bits;
    if (*stamp) made.stamp.exact = moment_of(**stamp);
    return made;
  }

  Result<PackageEntry> remove() {
    if (args_.size() != 1) return expected("Delete NAME");
    Result<RecordName> name = path_record_name(args_[0]);
    if (!name) return Error{name.error()};
    return entry(RecordKind::Delete, std::move(*name));
  }

  // SOURCE [NAME] [DATE TIME]. With three words after File, the last two
  // are the date and time unless they plainly are a NAME and half of them.
  Result<PackageEntry> file() {
    Result<std::optional<uint16_t>> bits = take_mode();
    if (args_.empty() || args_.size() > 4) return expected(kFileForm);
    if (args_.size() == 2 &&
        (looks_like_date(args_[1]) || looks_like_time(args_[1])))
      return half_stamp(args_[1], kFileForm);
    // A word that starts with a digit before a time is a date, however
    // badly written; the message about it says how to write it.
    bool stamp_first =
        args_.size() == 3 &&
        (looks_like_date(args_[1]) ||
         (std::isdigit(static_cast<unsigned char>(args_[1][0])) &&
          looks_like_time(args_[2])));
    if (args_.size() == 3 && !stamp_first)
      return half_stamp(args_[2], kFileForm);
    bool named = args_.size() == 2 || args_.size() == 4;
    const std::string& source = args_[0];
    Result<RecordName> name = file_record_name(
        named ? args_[1] : std::filesystem::path(source).filename().string());
    Result<std::optional<Stamp>> stamp = given_stamp(named ? 2 : 1);
    Result<PackageEntry> made =
        file_entry(folder_ / source, name ? *name : RecordName(),
                   stamp ? *stamp : std::nullopt);
    if (!made) made = Error{"\"" + source + "\": " + made.error()};
    if (!bits || !name || !stamp || !made)
      return Error{failures(bits, name, stamp, made)};
    made->mode = *bits;
    return made;
  }

  // The date and time from `at` on, when the line has them.
  Result<std::optional<Stamp>> given_stamp(size_t at) const {
    if (args_.size() < at + 2) return std::optional<Stamp>();
    Result<Stamp> stamp = parse_stamp(args_[at], args_[at + 1]);
    if (!stamp) return Error{stamp.error()};
    return std::optional<Stamp>(*stamp);
  }

  Result<PackageEntry> touch() {
    if (args_.size() == 2) return half_stamp(args_[1], kTouchForm);
    if (args_.size() != 3) return expected(kTouchForm);
    Result<RecordName> name = file_record_name(args_[0]);
    Result<Stamp> stamp = parse_stamp(args_[1], args_[2]);
    if (!name || !stamp) return Error{failures(name, stamp)};
    PackageEntry made = entry(RecordKind::Touch, std::move(*name));
    made.stamp = *stamp;
    return made;
  }

  Result<PackageEntry> execute() {
    if (line_.rest.empty()) return expected("Execute COMMAND LINE");
    Result<RecordName> text = command_record_text(line_.rest);
    if (!text) return Error{text.error()};
    return entry(RecordKind::Execute, std::move(*text));
  }

  // NAME TARGET [DATE TIME]: the link's name in the destination directory,
  // where it points as written, and its own date.
  Result<PackageEntry> link() {
    if (args_.size() == 3) return half_stamp(args_[2], kLinkForm);
    if (args_.size() != 2 && args_.size() != 4) return expected(kLinkForm);
    Result<RecordName> name = file_record_name(args_[0]);
    Status target = check_link_target(args_[1]);
    Result<std::optional<Stamp>> stamp = given_stamp(2);
    if (!name || !target || !stamp)
      return Error{failures(name, target, stamp)};
    PackageEntry made{RecordKind::Link, {}, {}, {}, 0, {}};
    made.long_name = utf8_of(*name, false);
    made.link_target = args_[1];
    if (*stamp) made.stamp.exact = moment_of(**stamp);
    return made;
  }

  Result<PackageEntry> package_text(TextRole role) {
    const RecordKindInfo& info = package_text_kind(role);
    if (line_.rest.empty())
      return expected(std::string(info.name) + " " +
                      std::string(text_options()[static_cast<int>(role)].value));
    // Quotes keep blanks at the ends; the words between them stay as
    // written.
    std::string text = args_.size() == 1 ? args_[0] : std::string(line_.rest);
    Status fits = check_screen_text(text, info.max_columns);
    if (!fits) return Error{std::string(info.name) + " " + fits.error()};
    PackageEntry made{info.kind, {}, {}, {}, 0, {}};
    made.text = std::move(text);
    return made;
  }

  const ScriptLine& line_;
  Arguments args_;
  const std::filesystem::path& folder_;
};

// The installer makes one directory level a Directory record, so each
// one's parent must be there before it: the install directory, or made by
// an earlier record. (File, Touch and Link records go into the directory
// the last Directory record named, which that record made.)
class ParentCheck {
 public:
  // What is wrong with `entry`'s place, if anything.
  std::optional<std::string> take(const PackageEntry& entry) {
    if (entry.kind != RecordKind::Directory) return std::nullopt;
    std::string path = normal_path(utf8_of({entry.name, entry.long_name}, true));
    // Counted as made even when its parent is missing: the fix for that
    // makes the records after it right too.
    made_.insert(path);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string parent = path.substr(0, slash);
    if (made_.count(parent) != 0) return std::nullopt;
    std::string record =
        "Directory " + script_word(parent).value_or(parent);
    return "no Directory record before this line makes " + parent +
           ", the directory " + path +
           " goes in, and the installer makes one level a record: put \"" +
           record + "\" before this line";
  }

 private:
  // "a/./b//c" is "a/b/c", "." is "".
  static std::string normal_path(const std::string& path) {
    std::string normal;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = std::min(path.find('/', start), path.size());
      std::string_view part(path.data() + start, end - start);
      if (!part.empty() && part != ".")
        normal += (normal.empty() ? "" : "/") + std::string(part);
      start = end + 1;
    }
    return normal;
  }

  std::set<std::string> made_;
};

}  // namespace

Result<std::optional<ScriptLine>> split_script_line(std::string_view text) {
  Result<std::string_view> content = strip_comment(text);
  if (!content) return Error{content.error()};
  std::vector<std::string> words;
  size_t keyword_end = split_words(*content, &words);
  if (words.empty()) return std::optional<ScriptLine>();
  ScriptLine line;
  line.keyword = std::move(words.front());
  line.arguments.assign(std::make_move_iterator(words.begin() + 1),
                        std::make_move_iterator(words.end()));
  line.rest = trim(content->substr(keyword_end));
  return std::optional<ScriptLine>(std::move(line));
}

Result<Package> parse_script(std::string_view text,
                             std::string_view script_name,
                             const std::filesystem::path& folder) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  Package package;
  ErrorList errors{std::string(script_name)};
  ParentCheck parents;
  int number = 0;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    std::string origin =
        std::string(script_name) + ":" + std::to_string(++number);
    Result<std::optional<ScriptLine>> words = split_script_line(line);
    if (!words) {
      errors.add(origin, words.error());
      continue;
    }
    if (!words->has_value()) continue;
    Result<PackageEntry> entry = LineParser(**words, folder).parse();
    if (!entry) {
      errors.add(origin, entry.error());
      continue;
    }
    if (std::optional<std::string> misplaced = parents.take(*entry))
      errors.add(origin, *misplaced);
    entry->origin = std::move(origin);
    package.push_back(std::move(*entry));
  }
  if (!errors.empty()) return errors.error();
  return package;
}

Result<Package> load_script(const std::filesystem::path& script) {
  Result<std::vector<unsigned char>> text =
      read_regular_file(script, "the script", kMaxScriptSize);
  if (!text) return Error{text.error()};
  return parse_script({reinterpret_cast<const char*>(text->data()),
                       text->size()},
                      script.string(), script.parent_path());
}

}  // namespace velk::pack
