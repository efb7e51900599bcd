// Reads the data behind a record, a chunk at a time, through a buffer the
// caller owns: no allocation, so the stub can use it. The installer's copy
// loop and velk-pack's both read members through it; a decoder belongs here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/chain.h"
#include "payload/source.h"

namespace velk {

class MemberReader {
 public:
  MemberReader(PayloadSource& source, unsigned char* buffer, size_t capacity);

  // Starts on the data of `at`, a record the chain produced.
  void start(const RecordAt& at);
  // The next chunk of data: its length, with `*data` pointing at it; 0 once
  // the member is done; -1 when a read failed or the file ended early. A
  // failed member stays failed: its remaining data is never read.
  long next_chunk(const unsigned char** data);

  bool done() const { return remaining_ == 0; }
  bool failed() const { return failed_; }
  // The installer file's offset up to which this member has been read.
  int64_t position() const { return position_; }
  // Bytes read from the installer and handed out, for this member.
  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  PayloadSource& source_;
  unsigned char* buffer_;
  size_t capacity_;
  int64_t position_ = 0;
  uint64_t remaining_ = 0;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
  bool failed_ = false;
};

}  // namespace velk
