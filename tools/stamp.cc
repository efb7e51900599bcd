#include "tools/stamp.h"

#include <charconv>
#include <cstdio>

#include "payload/format.h"

namespace velk::pack {
namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;
constexpr char kRange[] = "from 1980-01-01 to 2107-12-31";

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool fields_are_valid(const StampFields& f) {
  return f.year >= kFirstYear && f.year <= kLastYear && f.month >= 1 &&
         f.month <= 12 && f.day >= 1 &&
         f.day <= days_in_month(f.year, f.month) && f.hour <= 23 &&
         f.minute <= 59 && f.second <= 59;
}

// Reads `count` digits at `at`, then expects `separator` (0 at the end).
bool read_number(std::string_view text, size_t& at, size_t count,
                 char separator, int* value) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  std::from_chars(text.data() + at, text.data() + at + count, *value);
  at += count;
  if (separator == 0) return at == text.size();
  if (at >= text.size() || text[at] != separator) return false;
  ++at;
  return true;
}

bool parse_fields(std::string_view date, std::string_view time,
                  StampFields* f) {
  size_t d = 0, t = 0;
  return read_number(date, d, 4, '-', &f->year) &&
         read_number(date, d, 2, '-', &f->month) &&
         read_number(date, d, 2, 0, &f->day) &&
         read_number(time, t, 2, ':', &f->hour) &&
         read_number(time, t, 2, ':', &f->minute) &&
         read_number(time, t, 2, 0, &f->second);
}

Stamp pack(const StampFields& fields) {
  Stamp stamp;
  pack_stamp(fields, &stamp.date, &stamp.time);
  return stamp;
}

}  // namespace

Result<Stamp> parse_stamp(std::string_view date, std::string_view time) {
  StampFields fields{};
  if (!parse_fields(date, time, &fields) || !fields_are_valid(fields))
    return Error{"bad date \"" + std::string(date) + " " + std::string(time) +
                 "\": expected YYYY-MM-DD HH:MM:SS " + kRange};
  return pack(fields);
}

Result<Stamp> stamp_from_time(time_t when) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr)
    return Error{"last modified at a time with no local date"};
  StampFields fields{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
  // A leap second shows as :60 and is not a stamp a record can hold.
  if (fields.second > 59) fields.second = 59;
  if (!fields_are_valid(fields)) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%04d-%02d-%02d", fields.year,
                  fields.month, fields.day);
    return Error{std::string("last modified on ") + shown +
                 ", outside the dates a record can hold (" + kRange + ")"};
  }
  return pack(fields);
}

std::optional<time_t> time_from_stamp(Stamp stamp) {
  StampFields fields = unpack_stamp(stamp.date, stamp.time);
  if (!fields_are_valid(fields)) return std::nullopt;
  struct tm local = local_time_of(fields);
  time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  return when;
}

std::string format_stamp(Stamp stamp) {
  StampFields f = unpack_stamp(stamp.date, stamp.time);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year,
                f.month, f.day, f.hour, f.minute, f.second);
  return text;
}

}  // namespace velk::pack
