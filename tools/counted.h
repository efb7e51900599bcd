// "1 file", "2 files": counts in messages read as a person would write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::pack {

// `plural` defaults to `singular` with an "s".
inline std::string counted(uint64_t count, std::string_view singular,
                           std::string_view plural = {}) {
  std::string text = std::to_string(count) + " ";
  if (count == 1) return text + std::string(singular);
  if (!plural.empty()) return text + std::string(plural);
  return text + std::string(singular) + "s";
}

}  // namespace velk::pack
