#include "tools/record_names.h"

#include <algorithm>

#include "payload/format.h"
#include "tools/cp437_text.h"

namespace velk::pack {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') ||
          (name[0] >= 'a' && name[0] <= 'z'));
}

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

// Converts `utf8` and checks that it fits the record; `what` is "name" or
// "command line".
Result<std::string> record_text(std::string_view utf8, std::string_view what) {
  if (utf8.empty()) return Error{std::string(what) + " is empty"};
  Result<std::string> cp437 = cp437_from_utf8(utf8);
  if (!cp437)
    return Error{std::string(what) + " " + quoted(utf8) + ": " + cp437.error()};
  if (cp437->size() > kMaxNameLength)
    return Error{std::string(what) + " " + quoted(utf8) + " is " +
                 std::to_string(cp437->size()) +
                 " characters long; a record holds at most " +
                 std::to_string(kMaxNameLength)};
  return cp437;
}

}  // namespace

Result<std::string> file_record_name(std::string_view utf8) {
  if (std::any_of(utf8.begin(), utf8.end(), is_separator))
    return Error{"name " + quoted(utf8) +
                 " contains a path separator; File and Touch names are plain "
                 "file names (use a Directory record first)"};
  if (utf8 == "." || utf8 == "..")
    return Error{"name " + quoted(utf8) + " is not a file name"};
  return record_text(utf8, "name");
}

Result<std::string> path_record_name(std::string_view utf8) {
  Result<std::string> name = record_text(utf8, "name");
  if (!name) return name;
  std::replace(name->begin(), name->end(), '/', '\\');
  if (std::optional<std::string> reason = reason_name_leaves_directory(*name))
    return Error{"name " + quoted(utf8) + " " + *reason};
  return name;
}

Result<std::string> command_record_text(std::string_view utf8) {
  return record_text(utf8, "command line");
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
  std::replace(cp437->begin(), cp437->end(), '/', '\\');
  if (reason_name_leaves_directory(*cp437)) return std::nullopt;
  return cp437;
}

std::optional<std::string> fitting_command(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  Result<std::string> cp437 = cp437_from_utf8(utf8);
  if (!cp437 || cp437->size() > kMaxNameLength) return std::nullopt;
  return std::move(*cp437);
}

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
