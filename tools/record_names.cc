/*
 * Turns UTF-8 names, paths and command lines into RecordNames: text that converts to code page 437
 * within kMaxNameLength goes into the record as it is, and anything else is checked for emptiness,
 * UTF-8 validity, byte length and the reserved prefix, then kept as a long name. Paths split on
 * either separator, with '/' in long names and '\' in record names, and any that start at a
 * separator or a drive, or hold a ".." part, are refused. Link targets and screen texts get checks
 * of their own.
 */
#include "tools/record_names.h"

#include <algorithm>
#include <cstdio>

#include "payload/extension.h"
#include "payload/format.h"
#include "platform/utf8_text.h"
#include "tools/cp437_text.h"

namespace velk::pack {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A letter and a colon, as in "C:x" or "c:\a"; a single letter is too short to count.
bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') ||
          (name[0] >= 'a' && name[0] <= 'z'));
}

// Each part between separators is compared whole, empty ones included: "a/../b" and "..\x" have a
// ".." part, while "a..b" and ".../x" do not.
bool has_parent_part(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// `utf8` checked as UTF-8 text of at most `longest` bytes; `what` is
// "name", "path" or "command line".
Status long_text(std::string_view utf8, std::string_view what,
                 size_t longest) {
  // Checked in this order, so invalid UTF-8 is never reported by its length; the length counts
  // bytes, not characters.
  if (utf8.empty()) return Error{std::string(what) + " is empty"};
  if (!utf8_is_valid(utf8.data(), utf8.size()))
    return Error{std::string(what) + " " + quoted(utf8) +
                 " is not valid UTF-8"};
  if (utf8.size() > longest)
    return Error{std::string(what) + " " + quoted(utf8) + " is " +
                 std::to_string(utf8.size()) + " bytes long; a " +
                 std::string(what) + " holds at most " +
                 std::to_string(longest)};
  return success();
}

// A name that fits goes into the record; one that does not, into a
// LongName.
Result<RecordName> record_name(std::string_view utf8,
                               std::optional<std::string> fits,
                               std::string_view what, size_t longest) {
  // A short form is taken as it is, with an empty long name; only without one does the UTF-8 go
  // through long_text.
  if (fits) return RecordName{std::move(*fits), {}};
  Status valid = long_text(utf8, what, longest);
  if (!valid) return Error{valid.error()};
  return RecordName{{}, std::string(utf8)};
}

// The installer's own files are named so; a long name cannot be.
Status check_not_reserved(std::string_view part) {
  // sizeof counts the terminating zero of kReservedPrefix, so one is taken off to compare its
  // characters only; a part shorter than the prefix compares unequal and passes.
  if (part.substr(0, sizeof kReservedPrefix - 1) != kReservedPrefix)
    return success();
  return Error{"name " + quoted(part) + " starts with \"" +
               std::string(kReservedPrefix) +
               "\", which the installer keeps for its own files"};
}

// Keeps empty parts: "a//b/" gives "a", "", "b", "", and an empty path gives one empty part.
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

Result<RecordName> file_record_name(std::string_view utf8) {
  if (std::any_of(utf8.begin(), utf8.end(), is_separator))
    return Error{"name " + quoted(utf8) +
                 " contains a path separator; File and Touch names are plain "
                 "file names (use a Directory record first)"};
  return tree_file_name(utf8);
}

Result<RecordName> tree_file_name(std::string_view utf8) {
  if (utf8.empty()) return Error{"name is empty"};
  if (utf8 == "." || utf8 == "..")
    return Error{"name " + quoted(utf8) + " is not a file name"};
  std::optional<std::string> fits = fitting_file_name(utf8);
  // Only a name that needs a long name is checked against the reserved prefix; one that fits the
  // record is taken as it is.
  if (!fits) {
    Status mine = check_not_reserved(utf8);
    if (!mine) return Error{mine.error()};
  }
  return record_name(utf8, std::move(fits), "name", kLongestName);
}

Result<RecordName> path_record_name(std::string_view utf8) {
  if (utf8.empty()) return Error{"name is empty"};
  std::string slashes(utf8);
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  if (std::optional<std::string> reason = reason_name_leaves_directory(utf8))
    return Error{"name " + quoted(utf8) + " " + *reason};
  if (std::optional<std::string> fits = fitting_path(slashes))
    return RecordName{std::move(*fits), {}};
  // Taken apart and put together again: a long path has no empty or "."
  // parts, which the installer refuses.
  std::vector<std::string> parts;
  // Reached only by paths that do not fit: empty and "." parts are dropped, and a path made only
  // of them becomes ".".
  for (std::string& part : parts_of(slashes))
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  if (parts.empty()) return RecordName{".", {}};
  return tree_path_name(parts);
}

Result<RecordName> tree_path_name(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    // Each part is limited on its own before the joined path is, so an overlong part is named in
    // the error rather than the whole path.
    if (part.size() > kLongestName)
      return Error{"name " + quoted(part) + " is " +
                   std::to_string(part.size()) +
                   " bytes long; a name holds at most " +
                   std::to_string(kLongestName)};
    path += (path.empty() ? "" : "/") + part;
  }
  // A part with a '\' is one name; only a long name can say so.
  bool backslash = path.find('\\') != std::string::npos;
  std::optional<std::string> fits =
      backslash ? std::nullopt : fitting_path(path);
  for (const std::string& part : parts) {
    // The reserved prefix is checked on every part, but only when the path goes in a long name.
    Status mine = fits ? success() : check_not_reserved(part);
    if (!mine) return Error{mine.error()};
  }
  return record_name(path, std::move(fits), "path", kLongestPath);
}

Result<RecordName> command_record_text(std::string_view utf8) {
  return record_name(utf8, fitting_command(utf8), "command line",
                     kLongestPath);
}

Status check_link_target(std::string_view utf8) {
  Status valid = long_text(utf8, "link target", kLongestPath);
  if (!valid) return valid;
  if (utf8[0] == '/')
    return Error{"link target " + quoted(utf8) +
                 " is absolute; a link must lead to a place inside the "
                 "package"};
  // named turns true at the first part that is not empty, "." or "..": "../../a/b" passes, while
  // "a/../b" is refused at its "..".
  bool named = false;
  for (const std::string& part : parts_of(utf8)) {
    if (part == ".." && named)
      return Error{"link target " + quoted(utf8) +
                   " goes up after going down; write it with its \"..\" "
                   "parts first"};
    if (part.size() > kLongestName)
      return Error{"link target " + quoted(utf8) + " has a name of " +
                   std::to_string(part.size()) + " bytes; at most " +
                   std::to_string(kLongestName)};
    if (!part.empty() && part != "." && part != "..") named = true;
  }
  return success();
}

Status check_screen_text(std::string_view utf8, size_t columns) {
  // 255 bytes is the limit whatever the columns; each code point is then decoded in turn, and the
  // first control character is reported, such as U+0009 for a tab.
  Status valid = long_text(utf8, "text", 255);
  if (!valid) return valid;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = utf8_next(utf8.data(), utf8.size(), &at);
    if (code_point_is_control(code)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
      return Error{"text holds the control character " + std::string(shown) +
                   ", which no screen shows"};
    }
  }
  size_t width = utf8_columns(utf8.data(), utf8.size());
  if (width > columns)
    return Error{"text " + quoted(utf8) + " is " + std::to_string(width) +
                 " columns wide; its row has room for " +
                 std::to_string(columns)};
  return success();
}

std::string utf8_of(const RecordName& name, bool path) {
  // A long name wins over the alias in `name`; otherwise the code page 437 bytes are shown as
  // UTF-8, and a path gets '/' back for the '\' that fitting_path put in.
  if (!name.long_name.empty()) return name.long_name;
  std::string utf8 = cp437_for_display(name.name);
  if (path) std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

std::optional<std::string> fitting_file_name(std::string_view utf8) {
  if (utf8.empty() || utf8 == "." || utf8 == ".." ||
      std::any_of(utf8.begin(), utf8.end(), is_separator))
    return std::nullopt;
  return fitting_command(utf8);
}

std::optional<std::string> fitting_path(std::string_view utf8) {
  // A '\' inside a part is part of its name, which the original format
  // would take for a separator.
  if (utf8.find('\\') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> cp437 = fitting_command(utf8);
  if (!cp437) return std::nullopt;
  // The separators are swapped only after conversion, and the result is checked for leaving the
  // directory, since a path like "../x" converts and fits.
  std::replace(cp437->begin(), cp437->end(), '/', '\\');
  if (reason_name_leaves_directory(*cp437)) return std::nullopt;
  return cp437;
}

std::optional<std::string> fitting_command(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  Result<std::string> cp437 = cp437_from_utf8(utf8);
  // A name with a character beyond code page 437, or longer than kMaxNameLength once converted,
  // does not fit.
  if (!cp437 || cp437->size() > kMaxNameLength) return std::nullopt;
  return std::move(*cp437);
}

// Works on the text as given, with either separator: "/a", "\a", "C:a" and "a\..\b" each get a
// reason, while "..a" does not.
std::optional<std::string> reason_name_leaves_directory(std::string_view name) {
  if (!name.empty() && is_separator(name[0]))
    return "is absolute; names are relative to the install directory";
  if (has_drive_prefix(name))
    return "starts with a drive; names are relative to the install directory";
  if (has_parent_part(name))
    return "goes up with \"..\"; names must stay inside the install directory";
  return std::nullopt;
}

}  // namespace velk::pack
