// The structure check that runs before an installer acts on anything: the
// records must chain from the trailer's offset exactly to the first byte of
// the trailer. A walk of a damaged payload would take member data for
// records, and could run or delete whatever those bytes happen to name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/extension.h"
#include "payload/format.h"
#include "payload/program.h"
#include "payload/source.h"

namespace velk {

enum class Damage {
  None,
  Unreadable,          // the file's length or a record could not be read
  TooSmall,            // no room for the trailer
  TooLarge,            // 2 GiB or more: positions no longer fit a seek
  TrailerOutOfRange,   // the first record would start past the trailer
  TruncatedRecord,     // fewer than 26 bytes left before the trailer
  SizePastTrailer,     // a File record's data runs into or past the trailer
  BrokenExtension,     // an extension sequence is broken, incomplete or
                       // stands where it cannot apply
  TrailerMoved,        // the trailer points elsewhere than the Seal says
  SealMismatch,        // the records are not those the Seal was made for
  BadSignature,        // a signed program's certificate table is damaged
  ProgramChanged,      // the program is not the one the Seal was made for
};

struct PayloadCheck {
  Damage damage = Damage::None;
  int64_t file_length = 0;
  // Where the trailer ends: the file's end, or in a signed program's file
  // where the zero bytes before its certificate table begin.
  int64_t payload_end = 0;
  ProgramLayout program;
  // For a damaged certificate table: what is wrong with it.
  SignatureFault signature_fault = SignatureFault::None;
  const char* signature_reason = "";
  uint32_t first_record = 0;  // the trailer's offset: the stub's size
  uint32_t records = 0;       // whole records found
  // XXH64 of every record of a sound chain: which installer this is. A
  // Seal's and Codec records' checks make it cover every stored byte.
  uint64_t identity = 0;
  uint32_t files = 0;         // of which File records
  uint64_t data_bytes = 0;    // member data behind them
  // What the members install: a solid block counts its content's size.
  uint64_t installed_bytes = 0;
  // Where the damage was found: the record's number (from 1) and offset,
  // and for a File record its size and how far it runs past the trailer.
  uint32_t record = 0;
  int64_t offset = 0;
  uint32_t size = 0;
  int64_t overrun = 0;
  // For a broken extension: the kind of the record where it was found, the
  // extension's kind and what is wrong with it.
  uint16_t record_kind = 0;
  ExtensionFault extension_fault = ExtensionFault::None;
  RecordKind extension_kind = RecordKind::Continued;
  const char* extension_reason = "";
  // For a Seal that does not match: where it says the first record is, and
  // what else differs.
  uint32_t sealed_first_record = 0;
  const char* seal_reason = "";

  bool sound() const { return damage == Damage::None; }
  int64_t trailer_at() const {
    return payload_end - static_cast<int64_t>(kTrailerSize);
  }
};

// Reads the layout of the program in front of the payload into
// `check->program` and sets `check->payload_end`; false, with the damage in
// `check`, when the program is signed and its signature is damaged.
using SignedProgramReader = bool (*)(PayloadSource& source,
                                     PayloadCheck* check);
// The reader for PE programs, which may be signed: that of the Windows stubs
// and velk-pack. The Linux stubs have none, and carry no PE reader.
bool read_signed_program(PayloadSource& source, PayloadCheck* check);

// Finds where the payload ends (before a signed program's signature, when
// `read_signed` is given), walks the record chain, passing over member
// data without reading it, and runs every record through `extensions`,
// which afterwards holds the package's texts. A Seal that covers the
// program is compared with it.
PayloadCheck check_payload(PayloadSource& source, ExtensionReader& extensions,
                           SignedProgramReader read_signed);
// The same with a reader of its own, for any program.
PayloadCheck check_payload(PayloadSource& source);

// One line, without a line end, that says what is wrong.
void describe_damage(const PayloadCheck& check, char* out, size_t capacity);

}  // namespace velk
