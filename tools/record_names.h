// The names and command lines that records carry. What fits a record of the
// original format (code page 437, at most 13 characters) goes into it as it
// is; anything longer, or beyond code page 437, travels in a LongName as
// UTF-8 while the record keeps a short alias. Names never lead out of the
// install directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/result.h"

namespace velk::pack {

// The limits of a long name: one name, a path, a command line.
inline constexpr size_t kLongestName = 255;
inline constexpr size_t kLongestPath = 4095;

// A name as a record carries it: `name` in code page 437 when it fits,
// else `long_name` in UTF-8 ('/' between the parts of a path), and `name`
// gets an alias when the whole package is known (plan_record_names).
struct RecordName {
  std::string name;
  std::string long_name;
  bool operator==(const RecordName&) const = default;
};

// A File or Touch name in a script: a plain file name inside the current
// destination.
Result<RecordName> file_record_name(std::string_view utf8);

// A Directory or Delete name in a script: relative to the install
// directory, '/' or '\' between parts, stored with '\' when it fits.
Result<RecordName> path_record_name(std::string_view utf8);

// An Execute command line, as written.
Result<RecordName> command_record_text(std::string_view utf8);

// A name found in a directory tree: any UTF-8 a file name can hold, '\'
// included.
Result<RecordName> tree_file_name(std::string_view utf8);
// The path of a directory of a tree, from its parts.
Result<RecordName> tree_path_name(const std::vector<std::string>& parts);

// A symbolic link's target: relative, its ".." parts all before its first
// name, so that where it leads follows from its text (a target like
// "a/../../b" is refused: velk cannot tell where it leads).
Status check_link_target(std::string_view utf8);

// One of the package's texts: UTF-8 with no control characters, at most 255
// bytes and `columns` columns, a wide character counting two.
Status check_screen_text(std::string_view utf8, size_t columns);

// The code page 437 form of a name (one part, not "." or "..") when a
// record of the original format holds it as it is: at most 13 characters,
// no '/' or '\'. Nothing when it needs a LongName.
std::optional<std::string> fitting_file_name(std::string_view utf8);
// The same for a path of parts joined by '/', held with '\' between them.
std::optional<std::string> fitting_path(std::string_view utf8);
// The same for a command line.
std::optional<std::string> fitting_command(std::string_view utf8);

// The UTF-8 a record's name stands for: its long name, or its own code
// page 437 name with '/' for '\' when `path`.
std::string utf8_of(const RecordName& name, bool path);

// Why `name` (record bytes; '\' and '/' both separate parts, as they do on
// the systems that run installers) could reach outside the directory it is
// taken in, or nothing when it stays inside.
std::optional<std::string> reason_name_leaves_directory(std::string_view name);

}  // namespace velk::pack
