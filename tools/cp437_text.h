// Text between UTF-8, which scripts and file names on this system use, and
// code page 437, which every name in a record is written in.
#pragma once

#include <string>
#include <string_view>

#include "tools/result.h"

namespace velk::pack {

// The code page 437 bytes of `utf8`: each character becomes the byte whose
// glyph it is. A character with no such byte, or text that is not UTF-8, is
// an error that names it.
Result<std::string> cp437_from_utf8(std::string_view utf8);

// Record bytes as UTF-8 glyphs, fit to print: control bytes show as their
// code page 437 pictures, so a hostile name cannot drive the terminal.
std::string cp437_for_display(std::string_view cp437);

// UTF-8 text fit to print the same way: control characters as their code
// page 437 pictures or U+FFFD, malformed bytes as U+FFFD.
std::string text_for_display(std::string_view utf8);

// The columns a terminal gives display text, a wide character two.
size_t display_columns(std::string_view utf8);

}  // namespace velk::pack
