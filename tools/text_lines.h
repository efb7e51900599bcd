// Messages and help texts are built of lines; this cuts them apart.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace velk::pack {

// The lines of `text`, without their '\n'; a last '\n' ends the last line
// rather than starting an empty one.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

}  // namespace velk::pack
