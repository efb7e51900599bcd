// What velk-pack says about itself: the usage, each command's description
// and examples, and the summary of scripts, names and exit statuses that
// `velk-pack --help` ends with. The options of a command are listed from
// their definitions (command_line.cc), so that they cannot drift apart.
#pragma once

#include <span>
#include <string_view>

namespace velk::pack {

struct CommandText {
  std::string_view name;
  std::string_view summary;   // one line for the list of commands
  std::string_view usage;     // its forms, one a line, without "usage: "
  std::string_view about;     // what it does, a paragraph
  std::string_view examples;  // command lines, one a line
};

std::span<const CommandText> command_texts();

// The text of the command `name`, or nothing for an unknown name.
const CommandText* find_command_text(std::string_view name);

// "velk-pack makes ...": the first lines of `velk-pack --help`.
extern const std::string_view kIntroduction;

// The script language, the name limits and the exit statuses.
extern const std::string_view kReference;

}  // namespace velk::pack
