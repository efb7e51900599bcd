// Last-write dates and times as records hold them: packed words in local
// time, two-second steps, from 1980-01-01 to 2107-12-31, and beside them,
// for any moment the words cannot hold, the exact second in a Stamp
// extension.
#pragma once

#include <stdint.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>

#include "tools/result.h"

namespace velk::pack {

struct Stamp {
  uint16_t date = 0;
  uint16_t time = 0;
  // The moment itself (seconds since 1970-01-01 UTC) when the words cannot
  // hold it: an odd second, a year before 1980 or after 2107. The words
  // then hold the nearest moment they can.
  std::optional<int64_t> exact;
  bool operator==(const Stamp&) const = default;
};

// "YYYY-MM-DD" and "HH:MM:SS" on the local clock, a real calendar day from
// 0001-01-01 to 9999-12-31; "HH:MM:SSZ" is universal time, a moment no
// change of the clock makes ambiguous.
Result<Stamp> parse_stamp(std::string_view date, std::string_view time);

// A file's modification time, any moment at all.
Stamp stamp_from_time(int64_t when);

// The moment a stamp names on the local clock; nothing for a day no calendar
// has (February 30) or a time no clock shows, which the system would
// otherwise move on to another day.
std::optional<int64_t> time_from_stamp(Stamp stamp);

// The moment a stamp stands for: the exact one when it has one.
std::optional<int64_t> moment_of(Stamp stamp);

// "YYYY-MM-DD HH:MM:SS" on the local clock: the exact moment when there is
// one, else whatever the words hold.
std::string format_stamp(Stamp stamp);
// The same for a moment in seconds since 1970-01-01 UTC.
std::string format_time(int64_t when);
// "YYYY-MM-DD HH:MM:SSZ" in universal time, as parse_stamp reads it back;
// nothing for a moment outside the years 1 to 9999.
std::optional<std::string> format_universal_time(int64_t when);

}  // namespace velk::pack
