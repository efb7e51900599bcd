// The installer file: an executable image, then records (26 bytes each, a File
// record followed by its data), then a 4-byte trailer holding the offset of
// the first record. All integers are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

inline constexpr size_t kRecordSize = 26;
inline constexpr size_t kNameFieldSize = 14;
inline constexpr size_t kMaxNameLength = 13;  // leaves room for the terminator
inline constexpr size_t kTrailerSize = 4;
// Offsets and sizes are used as signed 32-bit seek distances.
inline constexpr int64_t kMaxInstallerSize = int64_t{1} << 31;

enum class RecordKind : uint16_t {
  Directory = 2,
  KeepExisting = 4,
  Overwrite = 5,
  Delete = 6,
  File = 7,
  Execute = 8,
  Touch = 9,
};

struct InstallRecord {
  uint16_t kind;  // a RecordKind, or any other value for an ignored record
  // A name without a terminator in its 14 bytes is read as 14 characters, so
  // the copy has room for one more byte.
  char name[kNameFieldSize + 1];
  uint16_t time;
  uint16_t date;
  uint32_t size;
};

bool is_kind(const InstallRecord& record, RecordKind kind);

void decode_record(const unsigned char bytes[kRecordSize],
                   InstallRecord* record);
// Names longer than 13 bytes are cut; unused bytes are written as 0.
void encode_record(const InstallRecord& record,
                   unsigned char bytes[kRecordSize]);

uint32_t read_le32(const unsigned char* bytes);
void write_le32(uint32_t value, unsigned char* bytes);

// Packed date and time words: date = day | month << 5 | (year - 1980) << 9,
// time = seconds / 2 | minutes << 5 | hours << 11.
struct StampFields {
  int year, month, day, hour, minute, second;
};

StampFields unpack_stamp(uint16_t date, uint16_t time);
// Seconds are stored halved: an odd second rounds down.
void pack_stamp(const StampFields& fields, uint16_t* date, uint16_t* time);
// False for a month of 0 or above 12, a day of 0, an hour above 23, a minute
// above 59 or a seconds field above 29: a stamp no clock can show.
bool stamp_is_possible(uint16_t date, uint16_t time);

}  // namespace velk
