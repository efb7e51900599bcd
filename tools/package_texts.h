// The package's own texts as velk-pack offers them. Which texts there are,
// the keyword a script spells each with and its limits come from the record
// table (a row and a TextRole each); what its build option and the help say
// about it is here, a row each.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "payload/record_table.h"
#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

struct TextOption {
  TextRole role;
  std::string_view value;  // what the help calls its value: "TEXT"
  std::string_view help;   // the option's line in `build --help`
};

// One for each text, in TextRole order.
std::span<const TextOption> text_options();

// The text's script keyword: its kind's name ("StartName").
std::string_view text_keyword(TextRole role);
// Its build option: "--start-name".
std::string text_option(TextRole role);
// The text a script keyword (any case) gives, or nothing.
std::optional<TextRole> text_of_keyword(std::string_view keyword);

// The title, " - " and the description must share row 1: an error that
// gives the room when they do not.
Status check_title_row(const Package& package);

// When the package gives none of its texts, the installer shows the
// original's: a line that says so and how to set the package's own.
std::optional<std::string> original_texts_note(const Package& package);

}  // namespace velk::pack
