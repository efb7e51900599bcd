// Package scripts: UTF-8 text, one record a line, in the order the
// installer carries them out. Every error reads "SCRIPT:LINE: what is
// wrong"; all of a script's errors are told (up to kShownErrors), and they
// stop the build before anything is written.
//
//   Overwrite | KeepExisting
//   Directory NAME
//   File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]
//   Touch NAME YYYY-MM-DD HH:MM:SS
//   Execute COMMAND LINE
//   Delete NAME
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

// One line cut into words: blanks separate them, double quotes keep blanks
// inside one, '#' outside quotes starts a comment.
struct ScriptLine {
  std::string keyword;
  std::vector<std::string> arguments;
  std::string rest;  // all after the keyword, as written, without the comment
};

// Nothing for a blank or comment-only line.
Result<std::optional<ScriptLine>> split_script_line(std::string_view text);

// Reads the script at `script`; SOURCE paths are taken relative to its
// folder.
Result<Package> load_script(const std::filesystem::path& script);

// The same for text already read: `script_name` leads every message.
Result<Package> parse_script(std::string_view text,
                             std::string_view script_name,
                             const std::filesystem::path& folder);

}  // namespace velk::pack
