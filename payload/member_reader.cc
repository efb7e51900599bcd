#include "payload/member_reader.h"

#include "payload/record_table.h"

namespace velk {

MemberReader::MemberReader(PayloadSource& source, unsigned char* buffer,
                           size_t capacity)
    : source_(source), buffer_(buffer), capacity_(capacity) {}

void MemberReader::start(const RecordAt& at) {
  position_ = at.data_offset();
  remaining_ = record_carries_data(at.record) ? at.record.size : 0;
  bytes_in_ = 0;
  bytes_out_ = 0;
  failed_ = false;
}

long MemberReader::next_chunk(const unsigned char** data) {
  if (failed_) return -1;
  if (remaining_ == 0) return 0;
  size_t want = remaining_ < capacity_ ? static_cast<size_t>(remaining_)
                                       : capacity_;
  long got = source_.source_read_at(position_, buffer_, want);
  // The structure check saw this data in place: less of it now means the
  // file changed or the medium failed, and the member cannot be trusted.
  if (got != static_cast<long>(want)) {
    failed_ = true;
    return -1;
  }
  position_ += got;
  remaining_ -= static_cast<uint64_t>(got);
  bytes_in_ += static_cast<uint64_t>(got);
  bytes_out_ += static_cast<uint64_t>(got);
  *data = buffer_;
  return got;
}

}  // namespace velk
