// The progress line of a build: it shows once the build has run for a
// second, whatever its size, on a terminal only.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/progress_line.h"

namespace velk {
namespace {

using namespace std::chrono_literals;
using pack::ProgressLine;

// A clock that stands still until the test moves it.
struct TestClock {
  std::chrono::steady_clock::time_point now{};
  ProgressLine::Clock clock() {
    return [this] { return now; };
  }
};

struct Case {
  const char* name;
  uint64_t total;
  std::chrono::milliseconds ran;  // before the second half is packed
  bool terminal;
  std::string shown;  // what the terminal got, the wipe included
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"SmallAndSlow", 1000, 1000ms, true, "\rpacking 100%\r\033[K"},
    {"LargeAndQuick", uint64_t{1} << 30, 999ms, true, ""},
    {"SlowWithoutATerminal", 1000, 5000ms, false, ""},
};

class ProgressLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgressLineTest, ShowsOnceABuildHasRunForASecond) {
  const Case& c = GetParam();
  TestClock time;
  std::ostringstream terminal;
  {
    ProgressLine line(c.terminal ? &terminal : nullptr, "packing", c.total,
                      time.clock());
    line.advance(c.total / 2);
    time.now += c.ran;
    line.advance(c.total - c.total / 2);
  }
  EXPECT_EQ(c.shown, terminal.str());
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgressLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Once shown, it follows every change of the percentage, and only those.
TEST(ProgressLineTest, RedrawsOnlyWhenThePercentageChanges) {
  TestClock time;
  std::ostringstream terminal;
  ProgressLine line(&terminal, "packing", 200, time.clock());
  time.now += 2s;
  for (int i = 0; i < 4; ++i) line.advance(1);
  EXPECT_EQ("\rpacking 0%\rpacking 1%\rpacking 2%", terminal.str());
}

}  // namespace
}  // namespace velk
