// Problems gathered over a whole script or tree, so that a user fixes them
// in one pass rather than one a run. Past a cap only their number is told:
// a tree of a thousand long names needs no thousand lines to say so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/counted.h"
#include "tools/result.h"
#include "tools/text_lines.h"

namespace velk::pack {

inline constexpr size_t kShownErrors = 20;

class ErrorList {
 public:
  // `source` names what was read ("pkg.vpk", "dist"): it leads the line
  // that counts the problems past the cap.
  explicit ErrorList(std::string source) : source_(std::move(source)) {}

  // `where` ("pkg.vpk:7", "dist/A.TXT") leads each line of `message`.
  void add(std::string_view where, std::string_view message) {
    for (std::string_view line : lines_of(message))
      keep(std::string(where) + ": " + std::string(line));
  }

  // A problem whose every line leads with its place already, as the
  // messages of file_io.h do.
  void add(const Error& error) {
    for (std::string_view line : lines_of(error.message))
      keep(std::string(line));
  }

  bool empty() const { return count_ == 0; }

  // Every problem a line, or the first kShownErrors of them and how many
  // more there are.
  Error error() const {
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    if (count_ > kShownErrors)
      text += source_ + ": and " +
              counted(count_ - kShownErrors, "more error") + "\n";
    text.pop_back();
    return Error{text};
  }

 private:
  void keep(std::string line) {
    if (++count_ <= kShownErrors) lines_.push_back(std::move(line));
  }

  std::string source_;
  std::vector<std::string> lines_;
  size_t count_ = 0;
};

// The messages of the results in `results` that failed, one a line; empty
// when none did. For checks of one line that do not depend on each other.
template <class... Results>
std::string failures(const Results&... results) {
  std::string text;
  ((text += results.ok() ? "" : results.error() + "\n"), ...);
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace velk::pack
