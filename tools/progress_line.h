// One line on a terminal that tells how far a long build has got. It shows
// once the build has run for a second, whatever its size (a small tree at a
// high level can take longer than a large one at a low level), and is
// redrawn only when the percentage changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace velk::pack {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Shows nothing without a terminal. `clock` tells the time; tests give
  // one of their own.
  ProgressLine(std::ostream* terminal, std::string label, uint64_t total,
               Clock clock = std::chrono::steady_clock::now);
  ~ProgressLine();

  void advance(uint64_t bytes);
  // Wipes the line so that what follows starts on a clean one.
  void finish();

 private:
  std::ostream* terminal_;
  std::string label_;
  uint64_t total_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  uint64_t done_ = 0;
  int shown_percent_ = -1;
  // A second has passed: from now on the line shows.
  bool due_ = false;
};

}  // namespace velk::pack
