// The structure check that runs before an installer acts on anything: the
// records must chain from the trailer's offset exactly to the first byte of
// the trailer. A walk of a damaged payload would take member data for
// records, and could run or delete whatever those bytes happen to name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/format.h"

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
};

struct PayloadCheck {
  Damage damage = Damage::None;
  int64_t file_length = 0;
  uint32_t first_record = 0;  // the trailer's offset: the stub's size
  uint32_t records = 0;       // whole records found
  uint32_t files = 0;         // of which File records
  uint64_t data_bytes = 0;    // member data behind them
  // Where the damage was found: the record's number (from 1) and offset,
  // and for a File record its size and how far it runs past the trailer.
  uint32_t record = 0;
  int64_t offset = 0;
  uint32_t size = 0;
  int64_t overrun = 0;

  bool sound() const { return damage == Damage::None; }
  int64_t trailer_at() const {
    return file_length - static_cast<int64_t>(kTrailerSize);
  }
};

// Walks the record chain, passing over member data without reading it.
PayloadCheck check_payload(PayloadSource& source);

// One line, without a line end, that says what is wrong.
void describe_damage(const PayloadCheck& check, char* out, size_t capacity);

}  // namespace velk
