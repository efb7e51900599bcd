// A package written as a script: what `build --from DIR --script-out FILE`
// writes, for a publisher to read and edit, which, built as it stands,
// makes the same installer byte for byte. Each line is read back as it is
// written, so a name, a text or a command line that no line of a script
// can carry is an error, never a script that says something else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

// `word` as a script line takes it back as one argument: as it is, or in
// double quotes; nothing when no line can carry it (a double quote, a line
// end).
std::optional<std::string> script_word(std::string_view word);

// The script of `package`, its sources named from `folder`, the script's
// own: below it by a relative path, elsewhere by the whole one. It starts
// with `header`, comment lines. The errors name every entry that no script
// can carry, by its origin.
Result<std::string> package_script(const Package& package,
                                   const std::filesystem::path& folder,
                                   std::string_view header);

}  // namespace velk::pack
