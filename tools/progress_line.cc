/*
 * Counts bytes against a total and, once a second has passed, redraws one carriage-returned line
 * with the percentage; finish(), also run by the destructor, erases it only if it was drawn.
 */
#include "tools/progress_line.h"

#include <algorithm>
#include <utility>

namespace velk::pack {
namespace {

// A build that ends sooner ends before a line would be read.
constexpr std::chrono::seconds kWorthShowing{1};

}  // namespace

ProgressLine::ProgressLine(std::ostream* terminal, std::string label,
                           uint64_t total, Clock clock)
    : terminal_(terminal),
      label_(std::move(label)),
      total_(total),
      clock_(std::move(clock)),
      start_(clock_()) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::advance(uint64_t bytes) {
  done_ += bytes;
  if (terminal_ == nullptr || total_ == 0) return;
  if (!due_ && clock_() - start_ < kWorthShowing) return;
  due_ = true;
  // Clamped at 100: with total 200, done 150 shows 75% and done 250 shows 100%.
  int percent = static_cast<int>(std::min(done_, total_) * 100 / total_);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  *terminal_ << '\r' << label_ << ' ' << percent << '%' << std::flush;
}

void ProgressLine::finish() {
  // -1 means nothing is on the line, so a line that never showed, or was already wiped, writes
  // nothing.
  if (shown_percent_ < 0) return;
  *terminal_ << "\r\033[K" << std::flush;
  shown_percent_ = -1;
}

}  // namespace velk::pack
