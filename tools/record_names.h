// The names and command lines that records carry: turned into code page 437,
// held to the 13 characters a record has room for, and kept from leading out
// of the install directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/result.h"

namespace velk::pack {

// A File or Touch name: a plain file name inside the current destination.
Result<std::string> file_record_name(std::string_view utf8);

// A Directory or Delete name: relative to the install directory, '/' or '\'
// between parts, stored with '\'.
Result<std::string> path_record_name(std::string_view utf8);

// An Execute command line, as written.
Result<std::string> command_record_text(std::string_view utf8);

// The code page 437 form of a name (one part, not "." or "..") when a
// record of the original format holds it as it is: at most 13 characters,
// no '/' or '\'. Nothing when it needs a LongName.
std::optional<std::string> fitting_file_name(std::string_view utf8);
// The same for a path of parts joined by '/', held with '\' between them.
std::optional<std::string> fitting_path(std::string_view utf8);
// The same for a command line.
std::optional<std::string> fitting_command(std::string_view utf8);

// Why `name` (record bytes; '\' and '/' both separate parts, as they do on
// the systems that run installers) could reach outside the directory it is
// taken in, or nothing when it stays inside.
std::optional<std::string> reason_name_leaves_directory(std::string_view name);

}  // namespace velk::pack
