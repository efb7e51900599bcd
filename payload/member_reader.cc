#include "payload/member_reader.h"

#include <string.h>

#include "payload/record_table.h"

namespace velk {

MemberReader::MemberReader(PayloadSource& source, unsigned char* buffer,
                           size_t capacity)
    : own_source_(source),
      source_(&source),
      buffer_(buffer),
      capacity_(capacity) {}

void MemberReader::start(const RecordAt& at) {
  start(at, own_source_, nullptr);
}

void MemberReader::start(const RecordAt& at, PayloadSource& source,
                         const uint32_t* check) {
  source_ = &source;
  position_ = at.data_offset();
  remaining_ = record_carries_data(at.record) ? at.record.size : 0;
  bytes_in_ = 0;
  bytes_out_ = 0;
  failed_ = false;
  checked_ = check != nullptr;
  check_ = checked_ ? *check : 0;
  hash_ = Xxh64();
  memcpy(record_, at.bytes, kRecordSize);
  if (remaining_ == 0) hash_record();
}

// The record is checked after its data, so that a builder can hash a
// member as it writes it and learn its size at the end: a name or a date
// changed in the record is damage too.
void MemberReader::hash_record() {
  if (checked_) hash_.update(record_, kRecordSize);
}

bool MemberReader::mismatched() const {
  return checked_ && remaining_ == 0 && !failed_ && hash_.check() != check_;
}

long MemberReader::next_chunk(const unsigned char** data) {
  if (failed_) return -1;
  if (remaining_ == 0) return 0;
  size_t want = remaining_ < capacity_ ? static_cast<size_t>(remaining_)
                                       : capacity_;
  long got = source_->source_read_at(position_, buffer_, want);
  // The structure check saw this data in place: less of it now means the
  // file changed or the medium failed, and the member cannot be trusted.
  if (got != static_cast<long>(want)) {
    failed_ = true;
    return -1;
  }
  if (checked_) hash_.update(buffer_, want);
  position_ += got;
  remaining_ -= static_cast<uint64_t>(got);
  if (remaining_ == 0) hash_record();
  bytes_in_ += static_cast<uint64_t>(got);
  bytes_out_ += static_cast<uint64_t>(got);
  *data = buffer_;
  return got;
}

}  // namespace velk
