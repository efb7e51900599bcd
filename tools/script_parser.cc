#include "tools/script_parser.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "tools/error_list.h"
#include "tools/file_io.h"
#include "tools/record_names.h"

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
    "File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]";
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
    if (keyword == "directory") return path(RecordKind::Directory);
    if (keyword == "delete") return path(RecordKind::Delete);
    if (keyword == "file") return file();
    if (keyword == "touch") return touch();
    if (keyword == "execute") return execute();
    return Error{"unknown keyword \"" + line_.keyword +
                 "\"; expected Overwrite, KeepExisting, Directory, File, "
                 "Touch, Execute or Delete"};
  }

 private:
  Result<PackageEntry> mode(RecordKind kind) {
    if (!args_.empty())
      return expected(kind == RecordKind::Overwrite ? "Overwrite"
                                                    : "KeepExisting");
    return PackageEntry{kind, {}, {}, {}, 0, {}};
  }

  Result<PackageEntry> path(RecordKind kind) {
    if (args_.size() != 1)
      return expected(kind == RecordKind::Directory ? "Directory NAME"
                                                    : "Delete NAME");
    Result<std::string> name = path_record_name(args_[0]);
    if (!name) return Error{name.error()};
    return PackageEntry{kind, std::move(*name), {}, {}, 0, {}};
  }

  // SOURCE [NAME] [DATE TIME]. With three words after File, the last two
  // are the date and time unless they plainly are a NAME and half of them.
  Result<PackageEntry> file() {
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
    Result<std::string> name = file_record_name(
        named ? args_[1] : std::filesystem::path(source).filename().string());
    Result<std::optional<Stamp>> stamp = given_stamp(named ? 2 : 1);
    Result<PackageEntry> entry =
        file_entry(folder_ / source, name ? *name : std::string(),
                   stamp ? *stamp : std::nullopt);
    if (!entry) entry = Error{"\"" + source + "\": " + entry.error()};
    if (!name || !stamp || !entry) return Error{failures(name, stamp, entry)};
    return entry;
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
    Result<std::string> name = file_record_name(args_[0]);
    Result<Stamp> stamp = parse_stamp(args_[1], args_[2]);
    if (!name || !stamp) return Error{failures(name, stamp)};
    return PackageEntry{RecordKind::Touch, std::move(*name), *stamp, {}, 0, {}};
  }

  Result<PackageEntry> execute() {
    if (line_.rest.empty()) return expected("Execute COMMAND LINE");
    Result<std::string> text = command_record_text(line_.rest);
    if (!text) return Error{text.error()};
    return PackageEntry{RecordKind::Execute, std::move(*text), {}, {}, 0, {}};
  }

  const ScriptLine& line_;
  const Arguments& args_;
  const std::filesystem::path& folder_;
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
