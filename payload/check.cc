/*
 * Checks a payload's structure and reports the first damage found. check_payload first reads the
 * trailer, after an optional signed-program reader has moved the payload's end to before the
 * signature. It then walks the RecordChain, counting records, files and bytes, handing each record
 * to the ExtensionReader and hashing the records. At the chain's end, any Seal is compared with
 * the record count and hash, and with the program when it covers it. Each failure goes through
 * damaged(), and blame_the_trailer may turn a broken chain into TrailerMoved; describe_damage
 * renders the result as one line.
 */
#include "payload/check.h"

#include <string.h>

#include "payload/chain.h"
#include "payload/reader.h"
#include "payload/record_table.h"
#include "payload/xxhash64.h"
#include "platform/text_line.h"

namespace velk {
namespace {

// Stores the damage and where it is, and returns false so that callers can fail in one return
// statement.
bool damaged(PayloadCheck* check, Damage damage, int64_t offset) {
  check->damage = damage;
  check->offset = offset;
  return false;
}

bool read_trailer(PayloadSource& source, SignedProgramReader read_signed,
                  PayloadCheck* check) {
  check->file_length = source.source_length();
  // A negative length means the source could not measure itself.
  if (check->file_length < 0) return damaged(check, Damage::Unreadable, 0);
  if (check->file_length < static_cast<int64_t>(kTrailerSize))
    return damaged(check, Damage::TooSmall, 0);
  if (check->file_length >= kMaxInstallerSize)
    return damaged(check, Damage::TooLarge, 0);
  check->payload_end = check->file_length;
  // The signed-program reader records its own damage before it returns false, so that damage is
  // kept as it is. It may lower payload_end, which locate_payload then uses.
  if (read_signed != nullptr && !read_signed(source, check)) return false;
  if (!locate_payload(source, check->payload_end, &check->first_record))
    return damaged(check, Damage::Unreadable, check->trailer_at());
  // A first record equal to the trailer's offset is allowed: the chain is empty, and next()
  // returns End at once.
  if (check->first_record > check->trailer_at())
    return damaged(check, Damage::TrailerOutOfRange, check->trailer_at());
  return true;
}

// Record and End are not failures, so they map to None.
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
  // Files are the records that carry data; data_bytes adds their stored sizes, not their installed
  // sizes.
  if (!record_carries_data(at.record)) return;
  ++check->files;
  check->data_bytes += at.record.size;
}

// Keeps which record broke which extension, and why, for describe_damage.
void broken_extension(const ExtensionReader& extensions, const RecordAt& at,
                      PayloadCheck* check) {
  check->record = at.number;
  check->record_kind = at.record.kind;
  check->extension_fault = extensions.fault();
  check->extension_kind = extensions.fault_kind();
  check->extension_reason = extensions.fault_reason();
  damaged(check, Damage::BrokenExtension, at.offset);
}

// The Seal of a sealed payload stands right before the trailer, whatever
// the chain: a damaged trailer is told from other damage by it. It is one
// record, or a header and one Continued record when it covers the program.
bool read_seal_before_trailer(PayloadSource& source, int64_t trailer_at,
                              SealValue* seal) {
  unsigned char tail[2 * kRecordSize] = {};
  // The Seal is tried first as one record and then as a header followed by one Continued record,
  // each read ending exactly at the trailer.
  for (size_t records = 1; records <= 2; ++records) {
    size_t count = records * kRecordSize;
    int64_t at = trailer_at - static_cast<int64_t>(count);
    if (at < 0 ||
        source.source_read_at(at, tail, count) != static_cast<long>(count))
      return false;
    // The header's length field, little-endian in bytes 6 and 7, must equal the value size for
    // that record count; otherwise the other layout is tried.
    size_t length = tail[6] | tail[7] << 8;
    if (tail[0] != static_cast<unsigned char>(RecordKind::Seal) || tail[1] ||
        memcmp(tail + kSignatureAt, kExtensionSignature,
               sizeof kExtensionSignature) != 0 ||
        length != (records == 1 ? kSealValueSize : kProgramSealValueSize))
      continue;
    // The value is the header's part followed by the Continued record's part; the CRC and the
    // decoding look only at `length` bytes of it.
    unsigned char value[kProgramSealValueSize];
    memcpy(value, tail + kHeaderValueAt, kHeaderValueBytes);
    memcpy(value + kHeaderValueBytes, tail + kRecordSize + kContinuedValueAt,
           sizeof value - kHeaderValueBytes);
    // The Seal is accepted only when the CRC stored at byte 8 matches and decode_seal_value
    // returns null.
    return crc32(value, length) == read_le32(tail + 8) &&
           decode_seal_value(value, length, seal) == nullptr;
  }
  return false;
}

// A chain that broke, from a trailer that points where the Seal says the
// payload does not start: the trailer is what is damaged.
void blame_the_trailer(PayloadSource& source, PayloadCheck* check) {
  SealValue seal;
  // Without a readable Seal, or when the Seal agrees with the trailer, the damage already found
  // stands; otherwise it is replaced.
  if (!read_seal_before_trailer(source, check->trailer_at(), &seal) ||
      seal.first_record == check->first_record)
    return;
  check->sealed_first_record = seal.first_record;
  damaged(check, Damage::TrailerMoved, check->trailer_at());
}

// The program in front of the first record is the one the Seal was made
// for.
void compare_program(PayloadSource& source, const SealValue& seal,
                     PayloadCheck* check) {
  // Scratch space for program_check; a failed read is reported as Unreadable at offset 0 rather
  // than as a changed program.
  unsigned char buffer[2048];
  uint32_t found = 0;
  if (!program_check(source, check->first_record, check->program, buffer,
                     sizeof buffer, &found))
    damaged(check, Damage::Unreadable, 0);
  else if (found != seal.program)
    damaged(check, Damage::ProgramChanged, 0);
}

// The records must be the ones the Seal was made for, and so must the
// program in front of them when the Seal covers it.
void compare_with_seal(PayloadSource& source, const SealValue& seal,
                       uint32_t records_check, int64_t last_offset,
                       PayloadCheck* check) {
  const char* reason = nullptr;
  // A different first record is reported before the count or the hash, since the chain that was
  // walked is not the one that was sealed.
  if (seal.first_record != check->first_record) {
    check->sealed_first_record = seal.first_record;
    damaged(check, Damage::TrailerMoved, check->trailer_at());
    return;
  }
  if (seal.records != check->records)
    reason = "the chain does not have the number of records it says";
  else if (seal.check != records_check)
    reason = "the records before it do not match its check";
  if (reason == nullptr) {
    if (seal.covers_program) compare_program(source, seal, check);
    return;
  }
  // Named by its header, which a Seal that covers the program has before
  // its last record.
  uint32_t before_last = seal.covers_program ? 1 : 0;
  check->seal_reason = reason;
  check->record = check->records - before_last;
  damaged(check, Damage::SealMismatch,
          last_offset - before_last * static_cast<int64_t>(kRecordSize));
}

const char* kind_name(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  // Kinds that find_record_kind does not know still give a printable name.
  return info != nullptr ? info->name : "unknown kind";
}

}  // namespace

// A signed program's signature follows the payload: the trailer is found
// before it.
bool read_signed_program(PayloadSource& source, PayloadCheck* check) {
  // A file with no readable program layout is treated as unsigned, and the check goes on with the
  // whole file as payload.
  if (!read_program_layout(source, &check->program)) return true;
  check->signature_fault = find_payload_end(
      source, check->file_length, check->program, &check->payload_end);
  if (check->signature_fault == SignatureFault::None) return true;
  check->signature_reason = signature_fault_text(check->signature_fault);
  return damaged(check, Damage::BadSignature, check->program.table_at);
}

PayloadCheck check_payload(PayloadSource& source) {
  ExtensionReader extensions;
  // Uses a fresh ExtensionReader and the signed-program reader by default.
  return check_payload(source, extensions, read_signed_program);
}

PayloadCheck check_payload(PayloadSource& source, ExtensionReader& extensions,
                           SignedProgramReader read_signed) {
  PayloadCheck check;
  // A reused reader must not carry the state of an earlier payload into this walk.
  extensions.reset();
  if (!read_trailer(source, read_signed, &check)) return check;
  RecordChain chain(source, check.first_record, check.trailer_at());
  RecordAt at;
  // The records' hash, and the same without the last value's records: the
  // Seal's check covers the records before it.
  Xxh64 records;
  Xxh64 records_before_value;
  for (;;) {
    ChainStep step = chain.next(&at);
    // On End, next() leaves `at` unchanged, so `at` still holds the last record read.
    if (step == ChainStep::End) {
      // The identity is the hash over every record in the chain.
      check.identity = records.digest();
      // A sequence left open is named by its last record.
      if (extensions.finish() == ExtensionEvent::Fault) {
        broken_extension(extensions, at, &check);
        blame_the_trailer(source, &check);
      } else if (extensions.seal() != nullptr)
        compare_with_seal(source, *extensions.seal(),
                          records_before_value.check(), at.offset, &check);
      return check;
    }
    if (step == ChainStep::Record) {
      count_record(at, &check);
      // A value's Continued records follow its header: the hash before
      // the last header is the hash before the Seal.
      if (!is_kind(at.record, RecordKind::Continued))
        records_before_value = records;
      records.update(at.bytes, kRecordSize);
      if (extensions.take(at) == ExtensionEvent::Fault) {
        broken_extension(extensions, at, &check);
        blame_the_trailer(source, &check);
        return check;
      }
      const RecordExtras& x = extensions.extras();
      // A solid block counts its decoded size from its Codec value; any other data counts its
      // stored size.
      if (record_carries_data(at.record))
        check.installed_bytes +=
            x.has_codec && x.codec.block ? x.codec.installed : at.record.size;
      continue;
    }
    // next() sets the record's number and offset before it fails, so both name the failing record.
    check.record = at.number;
    if (step == ChainStep::SizePastTrailer) {
      check.size = at.record.size;
      // For example, a record whose data would end at 1200 with the trailer at 1150 runs 50 bytes
      // over.
      check.overrun = at.next_offset() - check.trailer_at();
    }
    damaged(&check, damage_of(step), at.offset);
    blame_the_trailer(source, &check);
    return check;
  }
}

// Writes one line for the damage into `out`; each case uses only the fields that check_payload
// sets for that kind of damage.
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
      // The bytes left are those from the record's offset up to the trailer, fewer than one
      // record.
      record_at()
          .text(": only ")
          .number(check.trailer_at() - offset)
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
    case Damage::TrailerMoved:
      line.text("the trailer at offset ")
          .number(offset)
          .text(" points at offset ")
          .number(check.first_record)
          .text(", but the payload starts at offset ")
          .number(check.sealed_first_record);
      return;
    case Damage::SealMismatch:
      record_at().text(" (Seal): ").text(check.seal_reason);
      return;
    case Damage::BadSignature:
      line.text("the installer's signature table at offset ")
          .number(offset)
          .text(" (")
          .number(check.program.table_size)
          .text(" bytes) ")
          .text(check.signature_reason);
      return;
    case Damage::ProgramChanged:
      line.text("the installer's program differs from what was built");
      return;
  }
}

}  // namespace velk
