/*
 * Turns each package entry into one script line and checks every word, text and command line by
 * splitting the candidate line again with the script parser, keeping it only when it reads back
 * the same. package_script passes the entries in order to one ScriptWriter. For each entry, add
 * resets the per-line state, write_entry picks the line's shape by record kind, and the helpers
 * either append to line_ or call fail. A failing entry records one error, named by its origin, and
 * adds no line; finish returns all errors together or else the whole text.
 */
#include "tools/script_writer.h"

#include <cstdio>

#include "tools/cp437_text.h"
#include "tools/error_list.h"
#include "tools/package_texts.h"
#include "tools/record_names.h"
#include "tools/script_parser.h"

namespace velk::pack {
namespace {

namespace fs = std::filesystem;

// How the line "KEYWORD `written`" reads back; nothing when it would not
// stay one line.
std::optional<ScriptLine> read_back(const std::string& written) {
  // A line end would split the record into two script lines, so no one-line reading could match.
  if (written.find('\n') != std::string::npos) return std::nullopt;
  // Any keyword works here, because callers compare only the arguments and the rest that follow
  // it.
  Result<std::optional<ScriptLine>> line =
      split_script_line("Keyword " + written);
  if (!line || !line->has_value()) return std::nullopt;
  return **line;
}

// A blank, a carriage return or '#' would split the word or start a comment, and an empty word
// would vanish, so each of these is quoted.
bool needs_quotes(std::string_view word) {
  return word.empty() ||
         word.find_first_of(" \t\r#") != std::string_view::npos;
}

// A package text as the parser takes it: one argument when there is one,
// else all after the keyword as written.
std::optional<std::string> script_text(const std::string& text) {
  // The quoted form is tried first. For text "a b" it reads back as one argument "a b" and is
  // taken. Written plain, "a b" gives two arguments, so the rest "a b" is compared instead.
  for (const std::string& written : {"\"" + text + "\"", text}) {
    std::optional<ScriptLine> line = read_back(written);
    if (!line) continue;
    const std::string& taken =
        line->arguments.size() == 1 ? line->arguments[0] : line->rest;
    if (taken == text) return written;
  }
  return std::nullopt;
}

// A command line is all after the keyword, as written.
std::optional<std::string> script_command(const std::string& command) {
  std::optional<ScriptLine> line = read_back(command);
  if (!line || line->rest != command) return std::nullopt;
  return command;
}

class ScriptWriter {
 public:
  // An empty folder means the current one; making it absolute and normalized lets source compare
  // it with normalized source paths.
  ScriptWriter(const fs::path& folder, std::string_view header)
      : folder_(fs::absolute(folder.empty() ? "." : folder).lexically_normal()),
        text_(header),
        errors_("--script-out") {
    // "/work/." is "/work/", whose last part, "", no source path shares.
    if (folder_.filename().empty()) folder_ = folder_.parent_path();
  }

  // State is per entry: failed_ is cleared so each entry can report its own error, and origin_
  // points at this entry's origin only while add runs.
  void add(const PackageEntry& entry) {
    line_.clear();
    failed_ = false;
    origin_ = &entry.origin;
    write_entry(entry);
    if (!failed_) text_ += line_ + "\n";
  }

  Result<std::string> finish() {
    // Any error discards the whole text, so a partial script is never returned.
    if (!errors_.empty()) return errors_.error();
    return std::move(text_);
  }

 private:
  void write_entry(const PackageEntry& entry) {
    const RecordKindInfo* info =
        find_record_kind(static_cast<uint16_t>(entry.kind));
    line_ = info->name;
    switch (entry.kind) {
      case RecordKind::Overwrite:
      case RecordKind::KeepExisting:
        return;
      case RecordKind::Directory:
        return directory(entry);
      case RecordKind::File:
        return file(entry);
      case RecordKind::Touch:
        word(plain_name(entry));
        // A Touch always needs a time, so a stamp with no moment fails in moment.
        return moment(moment_of(entry.stamp));
      case RecordKind::Execute:
        return command(utf8_of({entry.name, entry.long_name}, false));
      case RecordKind::Delete:
        return word(path(entry));
      case RecordKind::Link:
        word(entry.long_name);
        word(entry.link_target);
        // A Link or Directory writes a time only when the stamp holds an exact moment.
        if (entry.stamp.exact) moment(entry.stamp.exact);
        return;
      default:
        break;
    }
    // Kinds not handled above become one text argument when they are package texts; any other kind
    // fails.
    if (info->role == KindRole::PackageText) return text(entry.text);
    fail("a script has no line for " + line_ +
         " records (an update's): build it as it is");
  }

  void directory(const PackageEntry& entry) {
    word(path(entry));
    if (entry.stamp.exact) moment(entry.stamp.exact);
    mode(entry.mode);
  }

  void file(const PackageEntry& entry) {
    word(source(entry.source));
    word(plain_name(entry));
    moment(moment_of(entry.stamp));
    mode(entry.mode);
  }

  // A Directory or Delete path: in a script '\' separates its parts too.
  std::string path(const PackageEntry& entry) {
    if (entry.long_name.find('\\') != std::string::npos)
      fail("a script cannot name " + entry.long_name +
           ": '\\' separates directories there");
    return utf8_of({entry.name, entry.long_name}, true);
  }

  // A File or Touch name: in a script it holds no '\'.
  std::string plain_name(const PackageEntry& entry) {
    std::string name = utf8_of({entry.name, entry.long_name}, false);
    if (name.find('\\') != std::string::npos)
      fail("a script cannot name " + name +
           ": '\\' separates directories there");
    return name;
  }

  std::string source(const fs::path& path) {
    fs::path whole = fs::absolute(path).lexically_normal();
    fs::path below = whole.lexically_relative(folder_);
    // With folder /work, the source /work/src/a.txt gives "src/a.txt". The source /other/b gives
    // "../other/b", whose first part is "..", so the whole "/other/b" is written.
    bool inside = !below.empty() && *below.begin() != "..";
    return (inside ? below : whole).string();
  }

  void word(const std::string& text) {
    std::optional<std::string> written = script_word(text);
    if (!written)
      return fail("a script cannot carry \"" + text +
                  "\": it holds a double quote or a line end");
    line_ += " " + *written;
  }

  void moment(std::optional<int64_t> when) {
    std::optional<std::string> written =
        when ? format_universal_time(*when) : std::nullopt;
    if (!written)
      return fail("a script cannot write its time, which lies outside the "
                  "years 1 to 9999");
    line_ += " " + *written;
  }

  void mode(std::optional<uint16_t> bits) {
    if (!bits) return;
    char written[16];
    // The bits are written as at least four octal digits, so 0755 gives " mode=0755".
    std::snprintf(written, sizeof written, " mode=%04o", *bits);
    line_ += written;
  }

  void text(const std::string& given) {
    std::optional<std::string> written = script_text(given);
    if (!written)
      return fail("a script cannot carry the text \"" + given +
                  "\" as it stands");
    line_ += " " + *written;
  }

  void command(const std::string& given) {
    std::optional<std::string> written = script_command(given);
    if (!written)
      return fail("a script cannot carry the command line \"" + given +
                  "\": '#' outside double quotes starts a comment there, "
                  "and blanks at its ends are dropped");
    line_ += " " + *written;
  }

  // Names in messages as they show: a line end in one must not start a
  // line of its own.
  void fail(const std::string& why) {
    // Only the first failure of an entry is recorded; later helpers still run but add nothing.
    if (failed_) return;
    failed_ = true;
    errors_.add(text_for_display(*origin_), text_for_display(why));
  }

  fs::path folder_;
  std::string text_;
  ErrorList errors_;
  std::string line_;
  bool failed_ = false;
  const std::string* origin_ = nullptr;
};

}  // namespace

std::optional<std::string> script_word(std::string_view word) {
  std::string written = needs_quotes(word) ? "\"" + std::string(word) + "\""
                                           : std::string(word);
  std::optional<ScriptLine> line = read_back(written);
  // The word must come back as exactly one argument equal to itself; a double quote or a line end
  // inside it breaks this.
  if (!line || line->arguments.size() != 1 || line->arguments[0] != word)
    return std::nullopt;
  return written;
}

Result<std::string> package_script(const Package& package,
                                   const fs::path& folder,
                                   std::string_view header) {
  ScriptWriter writer(folder, header);
  // Entries are written in package order, so the script keeps the order in which the installer
  // carries them out.
  for (const PackageEntry& entry : package) writer.add(entry);
  return writer.finish();
}

}  // namespace velk::pack
