#include "platform/packed_stamp.h"

namespace velk {
namespace {

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

StampFields unpack_stamp(uint16_t date, uint16_t time) {
  StampFields fields;
  fields.day = date & 0x1F;
  fields.month = (date >> 5) & 0x0F;
  fields.year = 1980 + (date >> 9);
  fields.second = (time & 0x1F) * 2;
  fields.minute = (time >> 5) & 0x3F;
  fields.hour = time >> 11;
  return fields;
}

void pack_stamp(const StampFields& fields, uint16_t* date, uint16_t* time) {
  *date = static_cast<uint16_t>(fields.day | fields.month << 5 |
                                (fields.year - 1980) << 9);
  *time = static_cast<uint16_t>(fields.second / 2 | fields.minute << 5 |
                                fields.hour << 11);
}

bool stamp_is_possible(uint16_t date, uint16_t time) {
  StampFields fields = unpack_stamp(date, time);
  // A day past its month's end would be moved into the next month by the
  // calendar arithmetic (30 February as 1 March): it is as impossible as a
  // month 13.
  return fields.month >= 1 && fields.month <= 12 && fields.day >= 1 &&
         fields.day <= days_in_month(fields.year, fields.month) &&
         fields.hour <= 23 && fields.minute <= 59 && fields.second <= 58;
}

struct tm local_time_of(const StampFields& fields) {
  struct tm local = {};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;  // whatever the zone says for that day
  return local;
}

}  // namespace velk
