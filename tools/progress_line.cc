#include "tools/progress_line.h"

#include <algorithm>
#include <utility>

namespace velk::pack {
namespace {

// Smaller builds finish before a line would be read.
constexpr uint64_t kWorthShowing = 16u << 20;

}  // namespace

ProgressLine::ProgressLine(std::ostream* terminal, std::string label,
                           uint64_t total)
    : terminal_(terminal),
      label_(std::move(label)),
      total_(total),
      shown_(terminal != nullptr && total >= kWorthShowing) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::advance(uint64_t bytes) {
  done_ += bytes;
  if (!shown_) return;
  int percent = static_cast<int>(std::min(done_, total_) * 100 / total_);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  *terminal_ << '\r' << label_ << ' ' << percent << '%' << std::flush;
}

void ProgressLine::finish() {
  if (!shown_ || shown_percent_ < 0) return;
  *terminal_ << "\r\033[K" << std::flush;
  shown_percent_ = -1;
}

}  // namespace velk::pack
