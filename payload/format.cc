/*
 * Converts between the 26-byte record layout and InstallRecord, and reads and writes little-endian
 * integers one byte at a time, so results do not depend on the host's byte order. decode_record
 * takes the kind from bytes 0–1, the name from the 14-byte field at 4, the time at 18, the date at
 * 20 and the size at 22. encode_record writes the same offsets after zeroing the whole record.
 */
#include "payload/format.h"

#include <string.h>

namespace velk {
namespace {

uint16_t read_le16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void write_le16(uint16_t value, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

uint32_t read_le32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

void write_le32(uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t read_le(const unsigned char* bytes, size_t count) {
  uint64_t value = 0;
  // Starts at the highest byte and shifts each lower one in: {0x34, 0x12} with count 2 gives
  // 0x1234; count 0 gives 0.
  for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// Writes the lowest byte first; bits above 8 * count are dropped.
void write_le(uint64_t value, unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void decode_record(const unsigned char bytes[kRecordSize],
                   InstallRecord* record) {
  record->kind = read_le16(bytes);
  // Never past the field: a name with no terminator stops at 14 bytes.
  size_t length = 0;
  while (length < kNameFieldSize && bytes[4 + length] != 0) ++length;
  memcpy(record->name, bytes + 4, length);
  // length is at most 14 and name holds 15 bytes, so the terminator always fits.
  record->name[length] = 0;
  record->time = read_le16(bytes + 18);
  record->date = read_le16(bytes + 20);
  record->size = read_le32(bytes + 22);
}

void encode_record(const InstallRecord& record,
                   unsigned char bytes[kRecordSize]) {
  // Bytes 2–3 are never written below, so zeroing here is what leaves them 0.
  memset(bytes, 0, kRecordSize);
  write_le16(record.kind, bytes);
  // Capping at 13 keeps byte 17 zero, so decode_record always finds a terminator inside the field.
  size_t length = strnlen(record.name, kMaxNameLength);
  memcpy(bytes + 4, record.name, length);
  write_le16(record.time, bytes + 18);
  write_le16(record.date, bytes + 20);
  write_le32(record.size, bytes + 22);
}

}  // namespace velk
