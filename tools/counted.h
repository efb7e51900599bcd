// "1 file", "2 files", "a, b or c": counts and choices in messages read as
// a person would write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::pack {

// `plural` defaults to `singular` with an "s".
inline std::string counted(uint64_t count, std::string_view singular,
                           std::string_view plural = {}) {
  std::string text = std::to_string(count) + " ";
  if (count == 1) return text + std::string(singular);
  if (!plural.empty()) return text + std::string(plural);
  return text + std::string(singular) + "s";
}

// "a", "a or b", "a, b or c": choices in messages.
inline std::string one_of(const std::vector<std::string>& choices) {
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i)
    text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") +
            choices[i];
  return text;
}

}  // namespace velk::pack
