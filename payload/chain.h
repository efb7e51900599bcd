// The record chain: from the first record, each record's successor starts
// right after it and after its data, up to the trailer. Every walk over a
// payload (the structure check, the installer's run, list and extract, the
// fuzz targets) steps through this one class, so they all visit the same
// records at the same offsets, whatever the reads of member data did.
#pragma once

#include <stdint.h>

#include "payload/format.h"
#include "payload/source.h"

namespace velk {

struct RecordAt {
  uint32_t number = 0;  // from 1
  int64_t offset = 0;   // of the record's first byte
  InstallRecord record = {};

  // Where its data starts, and where the next record starts.
  int64_t data_offset() const;
  int64_t next_offset() const;
};

enum class ChainStep {
  Record,           // `at` holds the next record
  End,              // the chain reached the trailer exactly
  Truncated,        // fewer than 26 bytes are left before the trailer
  SizePastTrailer,  // the record's data would run into the trailer
  Unreadable,       // the record could not be read
};

class RecordChain {
 public:
  RecordChain(PayloadSource& source, int64_t first_record, int64_t trailer_at);

  // Reads the record at the chain's position and moves past it and its
  // data. After anything but Record the chain stays where it is.
  ChainStep next(RecordAt* at);

  int64_t position() const { return position_; }
  int64_t trailer_at() const { return trailer_at_; }

 private:
  PayloadSource& source_;
  int64_t position_;
  int64_t trailer_at_;
  uint32_t number_ = 0;
};

}  // namespace velk
