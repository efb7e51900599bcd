#include "payload/check.h"

#include <stdio.h>

#include "payload/chain.h"
#include "payload/reader.h"
#include "payload/record_table.h"

namespace velk {
namespace {

bool damaged(PayloadCheck* check, Damage damage, int64_t offset) {
  check->damage = damage;
  check->offset = offset;
  return false;
}

bool read_trailer(PayloadSource& source, PayloadCheck* check) {
  check->file_length = source.source_length();
  if (check->file_length < 0) return damaged(check, Damage::Unreadable, 0);
  if (check->file_length < static_cast<int64_t>(kTrailerSize))
    return damaged(check, Damage::TooSmall, 0);
  if (check->file_length >= kMaxInstallerSize)
    return damaged(check, Damage::TooLarge, 0);
  if (!locate_payload(source, check->file_length, &check->first_record))
    return damaged(check, Damage::Unreadable, check->trailer_at());
  if (check->first_record > check->trailer_at())
    return damaged(check, Damage::TrailerOutOfRange, check->trailer_at());
  return true;
}

Damage damage_of(ChainStep step) {
  switch (step) {
    case ChainStep::Truncated:
      return Damage::TruncatedRecord;
    case ChainStep::SizePastTrailer:
      return Damage::SizePastTrailer;
    case ChainStep::Unreadable:
      return Damage::Unreadable;
    case ChainStep::Record:
    case ChainStep::End:
      break;
  }
  return Damage::None;
}

void count_record(const RecordAt& at, PayloadCheck* check) {
  ++check->records;
  if (!record_carries_data(at.record)) return;
  ++check->files;
  check->data_bytes += at.record.size;
}

}  // namespace

PayloadCheck check_payload(PayloadSource& source) {
  PayloadCheck check;
  if (!read_trailer(source, &check)) return check;
  RecordChain chain(source, check.first_record, check.trailer_at());
  RecordAt at;
  for (;;) {
    ChainStep step = chain.next(&at);
    if (step == ChainStep::End) return check;
    if (step == ChainStep::Record) {
      count_record(at, &check);
      continue;
    }
    check.record = at.number;
    if (step == ChainStep::SizePastTrailer) {
      check.size = at.record.size;
      check.overrun = at.next_offset() - check.trailer_at();
    }
    damaged(&check, damage_of(step), at.offset);
    return check;
  }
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
