// Dates as records hold them: the packed words where they can, the exact
// second beside them where they cannot, and then the words' nearest value
// for installers that know only them.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"
#include "tools/stamp.h"

namespace velk::pack {
namespace {

TEST(StampTest, WhatTheWordsCannotHoldGoesExactWithTheNearestWords) {
  test::ScopedTimeZone zone("UTC");
  struct Case {
    const char* date;
    const char* time;
    const char* words;  // what the packed words say
    bool exact;
  } cases[] = {
      {"2024-05-01", "09:30:00", "2024-05-01 09:30:00", false},
      {"2024-05-01", "09:30:01", "2024-05-01 09:30:00", true},
      {"1975-06-01", "12:00:00", "1980-01-01 00:00:00", true},
      {"1969-12-31", "23:59:59", "1980-01-01 00:00:00", true},
      {"2150-01-01", "00:00:00", "2107-12-31 23:59:58", true},
      {"2107-12-31", "23:59:59", "2107-12-31 23:59:58", true},
      {"0001-01-01", "00:00:00", "1980-01-01 00:00:00", true},
  };
  for (const Case& c : cases) {
    Result<Stamp> stamp = parse_stamp(c.date, c.time);
    ASSERT_TRUE(stamp) << c.date << " " << c.time;
    EXPECT_EQ(c.exact, stamp->exact.has_value()) << c.date << " " << c.time;
    EXPECT_EQ(c.words, format_stamp({stamp->date, stamp->time, {}}))
        << c.date << " " << c.time;
    // Shown, a stamp says the moment it was given.
    EXPECT_EQ(std::string(c.date) + " " + c.time, format_stamp(*stamp));
    // A file's time gives the same stamp.
    EXPECT_EQ(*stamp, stamp_from_time(*moment_of(*stamp)))
        << c.date << " " << c.time;
  }
}

}  // namespace
}  // namespace velk::pack
