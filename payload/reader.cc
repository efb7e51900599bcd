#include "payload/reader.h"

namespace velk {

uint32_t locate_payload(FileSystem& files, FileHandle archive) {
  unsigned char trailer[kTrailerSize] = {0, 0, 0, 0};
  int64_t length = files.file_length(archive);
  files.file_seek(archive, length - static_cast<int64_t>(kTrailerSize),
                  SeekFrom::Start);
  files.file_read(archive, trailer, kTrailerSize);
  uint32_t first_record = read_le32(trailer);
  files.file_seek(archive, first_record, SeekFrom::Start);
  return first_record;
}

bool read_record(FileSystem& files, FileHandle archive, InstallRecord* record) {
  unsigned char bytes[kRecordSize];
  if (files.file_read(archive, bytes, kRecordSize) !=
      static_cast<long>(kRecordSize))
    return false;
  decode_record(bytes, record);
  return true;
}

}  // namespace velk
