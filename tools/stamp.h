// Last-write dates and times as records hold them: packed words in local
// time, two-second steps, from 1980-01-01 to 2107-12-31.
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
  bool operator==(const Stamp&) const = default;
};

// "YYYY-MM-DD" and "HH:MM:SS", a real calendar day inside the range; an odd
// second rounds down.
Result<Stamp> parse_stamp(std::string_view date, std::string_view time);

// A file's modification time as the local clock showed it.
Result<Stamp> stamp_from_time(time_t when);

// The moment a stamp names on the local clock; nothing for a day no calendar
// has (February 30) or a time no clock shows, which the system would
// otherwise move on to another day.
std::optional<time_t> time_from_stamp(Stamp stamp);

// "YYYY-MM-DD HH:MM:SS", whatever the fields hold.
std::string format_stamp(Stamp stamp);

}  // namespace velk::pack
