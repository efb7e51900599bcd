#include "tools/stamp.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "payload/format.h"

namespace velk::pack {
namespace {

constexpr int kFirstPackedYear = 1980;
constexpr int kLastPackedYear = 2107;

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool fields_are_real(const StampFields& f) {
  return f.year >= 1 && f.year <= 9999 && f.month >= 1 &&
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

bool packs(const StampFields& f) {
  return f.year >= kFirstPackedYear && f.year <= kLastPackedYear;
}

Stamp pack(const StampFields& fields) {
  Stamp stamp;
  pack_stamp(fields, &stamp.date, &stamp.time);
  return stamp;
}

std::optional<int64_t> local_moment(const StampFields& fields) {
  struct tm local = local_time_of(fields);
  // -1 is also one second before 1970; only errno tells them apart.
  errno = 0;
  time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(when);
}

// The words nearest to `fields`: a year before 1980 or after 2107 is held
// to the first or last moment the words have.
Stamp nearest(StampFields fields) {
  if (fields.year < kFirstPackedYear)
    fields = {kFirstPackedYear, 1, 1, 0, 0, 0};
  else if (fields.year > kLastPackedYear)
    fields = {kLastPackedYear, 12, 31, 23, 59, 58};
  return pack(fields);
}

// `when` on the local clock; nothing for a moment whose year the system's
// calendar cannot count (beyond some two billion years either way).
std::optional<struct tm> local_time(int64_t when) {
  time_t moment = static_cast<time_t>(when);
  struct tm local = {};
  if (localtime_r(&moment, &local) == nullptr) return std::nullopt;
  // A leap second shows as :60, which no record holds.
  if (local.tm_sec > 59) local.tm_sec = 59;
  return local;
}

StampFields local_fields(int64_t when) {
  std::optional<struct tm> local = local_time(when);
  if (!local) return {1, 1, 1, 0, 0, 0};
  // Every year after the words' last is held to it (nearest()), so one past
  // it stands for them all, and 1900 is never added to a year near INT_MAX.
  int year = std::min(local->tm_year, kLastPackedYear + 1 - 1900) + 1900;
  return {year,           local->tm_mon + 1, local->tm_mday,
          local->tm_hour, local->tm_min,     local->tm_sec};
}

// "YYYY-MM-DD HH:MM:SS", with as many digits as the year needs and, before
// year 0, a minus sign: the calendar's years carry on both ways.
std::string formatted(long long year, int month, int day, int hour,
                      int minute, int second) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%04lld-%02d-%02d %02d:%02d:%02d",
                year < 0 ? "-" : "", year < 0 ? -year : year, month, day,
                hour, minute, second);
  return text;
}

std::string formatted(const StampFields& f) {
  return formatted(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// Seconds since 1970-01-01 UTC of a real day's `fields` in universal time
// (every such day fits a 64-bit time_t); timegm has no summer time to ask
// the zone about.
int64_t universal_moment(const StampFields& fields) {
  struct tm universal = local_time_of(fields);
  return static_cast<int64_t>(timegm(&universal));
}

}  // namespace

Result<Stamp> parse_stamp(std::string_view date, std::string_view time) {
  bool universal = !time.empty() && time.back() == 'Z';
  if (universal) time.remove_suffix(1);
  StampFields fields{};
  bool real = parse_fields(date, time, &fields) && fields_are_real(fields);
  if (real && universal) return stamp_from_time(universal_moment(fields));
  // What the words hold as it is stays in them alone, as it always did.
  if (real && packs(fields) && fields.second % 2 == 0) return pack(fields);
  std::optional<int64_t> when = real ? local_moment(fields) : std::nullopt;
  if (!when)
    return Error{"bad date \"" + std::string(date) + " " + std::string(time) +
                 (universal ? "Z" : "") +
                 "\": expected YYYY-MM-DD HH:MM:SS, a real day from "
                 "0001-01-01 to 9999-12-31"};
  Stamp stamp = nearest(fields);
  stamp.exact = *when;
  return stamp;
}

Stamp stamp_from_time(int64_t when) {
  Stamp stamp = nearest(local_fields(when));
  if (time_from_stamp(stamp) != when) stamp.exact = when;
  return stamp;
}

std::optional<int64_t> time_from_stamp(Stamp stamp) {
  StampFields fields = unpack_stamp(stamp.date, stamp.time);
  if (!fields_are_real(fields) || !stamp_is_possible(stamp.date, stamp.time))
    return std::nullopt;
  return local_moment(fields);
}

std::optional<int64_t> moment_of(Stamp stamp) {
  return stamp.exact ? stamp.exact : time_from_stamp(stamp);
}

std::string format_time(int64_t when) {
  std::optional<struct tm> local = local_time(when);
  if (!local) return "@" + std::to_string(when) + " (out of range)";
  return formatted(local->tm_year + 1900LL, local->tm_mon + 1, local->tm_mday,
                   local->tm_hour, local->tm_min, local->tm_sec);
}

std::optional<std::string> format_universal_time(int64_t when) {
  time_t moment = static_cast<time_t>(when);
  struct tm universal = {};
  if (gmtime_r(&moment, &universal) == nullptr) return std::nullopt;
  int year = universal.tm_year + 1900;
  if (universal.tm_year > 9999 - 1900 || year < 1) return std::nullopt;
  return formatted(year, universal.tm_mon + 1, universal.tm_mday,
                   universal.tm_hour, universal.tm_min, universal.tm_sec) +
         "Z";
}

std::string format_stamp(Stamp stamp) {
  if (stamp.exact) return format_time(*stamp.exact);
  return formatted(unpack_stamp(stamp.date, stamp.time));
}

}  // namespace velk::pack
