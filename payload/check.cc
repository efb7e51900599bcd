#include "payload/check.h"

#include <stdio.h>

#include "payload/reader.h"

namespace velk {
namespace {

bool damaged(PayloadCheck* check, Damage damage, int64_t offset) {
  check->damage = damage;
  check->offset = offset;
  return false;
}

bool read_trailer(FileSystem& files, FileHandle archive, PayloadCheck* check) {
  check->file_length = files.file_length(archive);
  if (check->file_length < 0) return damaged(check, Damage::Unreadable, 0);
  if (check->file_length < static_cast<int64_t>(kTrailerSize))
    return damaged(check, Damage::TooSmall, 0);
  if (check->file_length >= kMaxInstallerSize)
    return damaged(check, Damage::TooLarge, 0);
  int64_t trailer_at = check->file_length - static_cast<int64_t>(kTrailerSize);
  unsigned char trailer[kTrailerSize];
  if (files.file_seek(archive, trailer_at, SeekFrom::Start) != trailer_at ||
      files.file_read(archive, trailer, kTrailerSize) !=
          static_cast<long>(kTrailerSize))
    return damaged(check, Damage::Unreadable, trailer_at);
  check->first_record = read_le32(trailer);
  if (check->first_record > trailer_at)
    return damaged(check, Damage::TrailerOutOfRange, trailer_at);
  return true;
}

// Checks the record at `position`, where the read position stands, and
// returns where the next one starts (the read position moved there), or -1
// when the chain is broken.
int64_t check_record(FileSystem& files, FileHandle archive, int64_t position,
                     int64_t trailer_at, PayloadCheck* check) {
  check->record = check->records + 1;
  if (trailer_at - position < static_cast<int64_t>(kRecordSize))
    return damaged(check, Damage::TruncatedRecord, position), -1;
  InstallRecord record;
  if (!read_record(files, archive, &record))
    return damaged(check, Damage::Unreadable, position), -1;
  ++check->records;
  int64_t next = position + static_cast<int64_t>(kRecordSize);
  if (!is_kind(record, RecordKind::File)) return next;
  ++check->files;
  if (record.size > trailer_at - next) {
    check->size = record.size;
    check->overrun = next + record.size - trailer_at;
    return damaged(check, Damage::SizePastTrailer, position), -1;
  }
  check->data_bytes += record.size;
  // The data is passed over, never read.
  if (record.size > 0 &&
      files.file_seek(archive, record.size, SeekFrom::Current) !=
          next + record.size)
    return damaged(check, Damage::Unreadable, next), -1;
  return next + record.size;
}

}  // namespace

PayloadCheck check_payload(FileSystem& files, FileHandle archive) {
  PayloadCheck check;
  if (!read_trailer(files, archive, &check)) return check;
  int64_t trailer_at = check.file_length - static_cast<int64_t>(kTrailerSize);
  int64_t first = check.first_record;
  if (files.file_seek(archive, first, SeekFrom::Start) != first) {
    damaged(&check, Damage::Unreadable, first);
    return check;
  }
  // Every step moves forward by at least 26 bytes, so the walk ends.
  for (int64_t position = first; position != trailer_at;) {
    position = check_record(files, archive, position, trailer_at, &check);
    if (position < 0) return check;
  }
  check.record = 0;
  return check;
}

void describe_damage(const PayloadCheck& check, char* out, size_t capacity) {
  long long offset = check.offset;
  long long length = check.file_length;
  switch (check.damage) {
    case Damage::None:
      snprintf(out, capacity, "sound");
      return;
    case Damage::Unreadable:
      snprintf(out, capacity, "read failed at offset %lld", offset);
      return;
    case Damage::TooSmall:
      snprintf(out, capacity, "%lld bytes is too short for the trailer",
               length);
      return;
    case Damage::TooLarge:
      snprintf(out, capacity, "%lld bytes is 2 GiB or more", length);
      return;
    case Damage::TrailerOutOfRange:
      snprintf(out, capacity,
               "the trailer at offset %lld points at offset %lu, past itself",
               offset, static_cast<unsigned long>(check.first_record));
      return;
    case Damage::TruncatedRecord:
      snprintf(out, capacity,
               "record %lu at offset %lld: only %lld bytes before the trailer",
               static_cast<unsigned long>(check.record), offset,
               length - static_cast<long long>(kTrailerSize) - offset);
      return;
    case Damage::SizePastTrailer:
      snprintf(out, capacity,
               "record %lu at offset %lld: File size %lu runs %lld bytes past "
               "the trailer",
               static_cast<unsigned long>(check.record), offset,
               static_cast<unsigned long>(check.size),
               static_cast<long long>(check.overrun));
      return;
  }
}

}  // namespace velk
