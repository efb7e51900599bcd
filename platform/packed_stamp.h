// Packed date and time words, the stamp every record carries:
// date = day | month << 5 | (year - 1980) << 9,
// time = seconds / 2 | minutes << 5 | hours << 11.
// A leaf: the payload format stores them and the file services apply them.
#pragma once

#include <stdint.h>
#include <time.h>

namespace velk {

struct StampFields {
  int year, month, day, hour, minute, second;
};

StampFields unpack_stamp(uint16_t date, uint16_t time);
// Seconds are stored halved: an odd second rounds down.
void pack_stamp(const StampFields& fields, uint16_t* date, uint16_t* time);
// False for a stamp no clock can show: a month of 0 or above 12, a day of 0
// or past the end of its month, an hour above 23, a minute above 59 or a
// seconds field above 29.
bool stamp_is_possible(uint16_t date, uint16_t time);

// The stamp as a local wall-clock time for mktime, summer time left for
// the zone to say.
struct tm local_time_of(const StampFields& fields);

}  // namespace velk
