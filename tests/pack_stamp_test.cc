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

// A time that ends in Z is universal time: the moment it names is the same
// on every clock, and on a clock that summer time turns back it tells the
// two hours apart that the local time cannot.
TEST(StampTest, UniversalTimeNamesOneMomentOnEveryClock) {
  test::ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* date;
    const char* time;
    int64_t moment;
    const char* local;  // as list shows it
  } cases[] = {
      {"2024-05-01", "07:30:00Z", 1714548600, "2024-05-01 09:30:00"},
      {"2024-05-01", "07:30:01Z", 1714548601, "2024-05-01 09:30:01"},
      // 02:30 on 2023-10-29 came twice: first in summer time, then not.
      {"2023-10-29", "00:30:00Z", 1698539400, "2023-10-29 02:30:00"},
      {"2023-10-29", "01:30:00Z", 1698543000, "2023-10-29 02:30:00"},
      {"1969-12-31", "23:59:59Z", -1, "1970-01-01 00:59:59"},
      {"0001-01-01", "00:00:00Z", -62135596800, "0001-01-01 00:53:28"},
  };
  for (const Case& c : cases) {
    Result<Stamp> stamp = parse_stamp(c.date, c.time);
    ASSERT_TRUE(stamp) << c.date << " " << c.time;
    EXPECT_EQ(c.moment, moment_of(*stamp)) << c.date << " " << c.time;
    EXPECT_EQ(c.local, format_stamp(*stamp)) << c.date << " " << c.time;
    EXPECT_EQ(std::string(c.date) + " " + c.time,
              format_universal_time(c.moment));
  }
  for (const char* bad : {"07:30:00z", "07:30Z", "7:30:00Z", "07:30:00ZZ"})
    EXPECT_FALSE(parse_stamp("2024-05-01", bad)) << bad;
  EXPECT_FALSE(parse_stamp("2024-02-30", "07:30:00Z"));
}

}  // namespace
}  // namespace velk::pack
