#include "payload/check.h"


#include "payload/chain.h"
#include "payload/reader.h"
#include "payload/record_table.h"
#include "platform/text_line.h"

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

void broken_extension(const ExtensionReader& extensions, const RecordAt& at,
                      PayloadCheck* check) {
  check->record = at.number;
  check->record_kind = at.record.kind;
  check->extension_fault = extensions.fault();
  check->extension_kind = extensions.fault_kind();
  check->extension_reason = extensions.fault_reason();
  damaged(check, Damage::BrokenExtension, at.offset);
}

const char* kind_name(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  return info != nullptr ? info->name : "unknown kind";
}

}  // namespace

PayloadCheck check_payload(PayloadSource& source) {
  ExtensionReader extensions;
  return check_payload(source, extensions);
}

PayloadCheck check_payload(PayloadSource& source,
                           ExtensionReader& extensions) {
  PayloadCheck check;
  extensions.reset();
  if (!read_trailer(source, &check)) return check;
  RecordChain chain(source, check.first_record, check.trailer_at());
  RecordAt at;
  for (;;) {
    ChainStep step = chain.next(&at);
    if (step == ChainStep::End) {
      // A sequence left open is named by its last record.
      if (extensions.finish() == ExtensionEvent::Fault)
        broken_extension(extensions, at, &check);
      return check;
    }
    if (step == ChainStep::Record) {
      count_record(at, &check);
      if (extensions.take(at) == ExtensionEvent::Fault) {
        broken_extension(extensions, at, &check);
        return check;
      }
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
  int64_t offset = check.offset;
  int64_t length = check.file_length;
  TextLine line(out, capacity);
  // "record N at offset O", which most descriptions start with.
  auto record_at = [&] {
    return line.text("record ").number(check.record).text(" at offset ")
        .number(offset);
  };
  switch (check.damage) {
    case Damage::None:
      line.text("sound");
      return;
    case Damage::Unreadable:
      line.text("read failed at offset ").number(offset);
      return;
    case Damage::TooSmall:
      line.number(length).text(" bytes is too short for the trailer");
      return;
    case Damage::TooLarge:
      line.number(length).text(" bytes is 2 GiB or more");
      return;
    case Damage::TrailerOutOfRange:
      line.text("the trailer at offset ")
          .number(offset)
          .text(" points at offset ")
          .number(check.first_record)
          .text(", past itself");
      return;
    case Damage::TruncatedRecord:
      record_at()
          .text(": only ")
          .number(length - static_cast<int64_t>(kTrailerSize) - offset)
          .text(" bytes before the trailer");
      return;
    case Damage::SizePastTrailer:
      record_at()
          .text(": File size ")
          .number(check.size)
          .text(" runs ")
          .number(check.overrun)
          .text(" bytes past the trailer");
      return;
    case Damage::BrokenExtension:
      record_at()
          .text(" (")
          .text(kind_name(check.record_kind))
          .text("): ")
          .text(kind_name(static_cast<uint16_t>(check.extension_kind)))
          .text(" ")
          .text(check.extension_reason);
      return;
  }
}

}  // namespace velk
