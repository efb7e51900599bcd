// Reads the data behind a record, a chunk at a time, through a buffer the
// caller owns: no allocation, so the stub can use it. The installer's copy
// loop and velk-pack's both read members through it, from the installer
// file or from a solid block's decoded content; where the record has a
// check, the record and its data are hashed on the way and must match it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/chain.h"
#include "payload/source.h"
#include "payload/xxhash64.h"

namespace velk {

class MemberReader {
 public:
  MemberReader(PayloadSource& source, unsigned char* buffer, size_t capacity);

  // Starts on the data of `at`, a record the chain produced, in the source
  // given at construction.
  void start(const RecordAt& at);
  // Starts on the data of `at` in `source`; with `check`, what the record
  // and its data must hash to.
  void start(const RecordAt& at, PayloadSource& source, const uint32_t* check);
  // The next chunk of data: its length, with `*data` pointing at it; 0 once
  // the member is done; -1 when a read failed or the file ended early. A
  // failed member stays failed: its remaining data is never read.
  long next_chunk(const unsigned char** data);

  bool done() const { return remaining_ == 0; }
  // A read failed, or the member was read whole and does not match its
  // check.
  bool failed() const { return failed_ || mismatched(); }
  bool mismatched() const;
  // The source's offset up to which this member has been read.
  int64_t position() const { return position_; }
  // Bytes read from the source and handed out, for this member.
  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  void hash_record();

  PayloadSource& own_source_;
  PayloadSource* source_;
  unsigned char* buffer_;
  size_t capacity_;
  int64_t position_ = 0;
  uint64_t remaining_ = 0;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
  bool failed_ = false;
  bool checked_ = false;
  uint32_t check_ = 0;
  Xxh64 hash_;
  unsigned char record_[kRecordSize] = {};
};

}  // namespace velk
