/*
 * Reads the 4-byte trailer at a file's end to get the first record's offset, and reads and decodes
 * single records; both return false on a short read rather than use part of a value.
 */
#include "payload/reader.h"

namespace velk {

bool locate_payload(PayloadSource& source, int64_t length,
                    uint32_t* first_record) {
  unsigned char trailer[kTrailerSize];
  // Negative for a file shorter than the trailer, which is rejected before any read.
  int64_t trailer_at = length - static_cast<int64_t>(kTrailerSize);
  if (trailer_at < 0 ||
      source.source_read_at(trailer_at, trailer, kTrailerSize) !=
          static_cast<long>(kTrailerSize))
    return false;
  *first_record = read_le32(trailer);
  return true;
}

bool read_record(PayloadSource& source, int64_t offset,
                 InstallRecord* record) {
  unsigned char bytes[kRecordSize];
  if (source.source_read_at(offset, bytes, kRecordSize) !=
      static_cast<long>(kRecordSize))
    return false;
  decode_record(bytes, record);
  return true;
}

}  // namespace velk
