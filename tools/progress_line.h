// One line on a terminal that tells how far a long build has got. It is
// redrawn only when the percentage changes, and shown only for builds large
// enough to take a while.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace velk::pack {

class ProgressLine {
 public:
  // Shows nothing without a terminal.
  ProgressLine(std::ostream* terminal, std::string label, uint64_t total);
  ~ProgressLine();

  void advance(uint64_t bytes);
  // Wipes the line so that what follows starts on a clean one.
  void finish();

 private:
  std::ostream* terminal_;
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_percent_ = -1;
  bool shown_;
};

}  // namespace velk::pack
