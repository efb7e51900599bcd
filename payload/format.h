// The installer file: an executable image, then records (26 bytes each, a File
// record followed by its data), then a 4-byte trailer holding the offset of
// the first record. All integers are little-endian. The kinds of record and
// what each carries are in record_table.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/packed_stamp.h"

namespace velk {

inline constexpr size_t kRecordSize = 26;
inline constexpr size_t kNameFieldSize = 14;
inline constexpr size_t kMaxNameLength = 13;  // leaves room for the terminator
inline constexpr size_t kTrailerSize = 4;
// Offsets and sizes are used as signed 32-bit seek distances.
inline constexpr int64_t kMaxInstallerSize = int64_t{1} << 31;

struct InstallRecord {
  uint16_t kind;  // a RecordKind, or any other value for an ignored record
  // A name without a terminator in its 14 bytes is read as 14 characters, so
  // the copy has room for one more byte.
  char name[kNameFieldSize + 1];
  uint16_t time;
  uint16_t date;
  uint32_t size;
};

void decode_record(const unsigned char bytes[kRecordSize],
                   InstallRecord* record);
// Names longer than 13 bytes are cut; unused bytes are written as 0.
void encode_record(const InstallRecord& record,
                   unsigned char bytes[kRecordSize]);

uint32_t read_le32(const unsigned char* bytes);
void write_le32(uint32_t value, unsigned char* bytes);
// Little-endian numbers of `count` bytes, 8 at most: the 48-bit sizes of a
// Codec, the 64-bit seconds of a Stamp and the figures of an Expect.
uint64_t read_le(const unsigned char* bytes, size_t count);
void write_le(uint64_t value, unsigned char* bytes, size_t count);

}  // namespace velk
