/*
 * Walks the record chain one record at a time. next() reads the record at the current position and
 * checks that the record and its data fit before the trailer, and only then moves the position and
 * the count. A failed step therefore leaves the chain where it was, with `at` naming the record
 * that failed.
 */
#include "payload/chain.h"

#include "payload/reader.h"
#include "payload/record_table.h"

namespace velk {

int64_t RecordAt::data_offset() const {
  return offset + static_cast<int64_t>(kRecordSize);
}

int64_t RecordAt::next_offset() const {
  // Only a record that carries data is followed by its `size` bytes; any other record is followed
  // directly by the next record.
  return data_offset() + (record_carries_data(record) ? record.size : 0);
}

RecordChain::RecordChain(PayloadSource& source, int64_t first_record,
                         int64_t trailer_at)
    : source_(source), position_(first_record), trailer_at_(trailer_at) {}

ChainStep RecordChain::next(RecordAt* at) {
  if (position_ == trailer_at_) return ChainStep::End;
  at->number = number_ + 1;
  at->offset = position_;
  if (trailer_at_ - position_ < static_cast<int64_t>(kRecordSize))
    return ChainStep::Truncated;
  if (!read_record(source_, position_, &at->record))
    return ChainStep::Unreadable;
  if (at->next_offset() > trailer_at_) return ChainStep::SizePastTrailer;
  // Every step moves forward by at least 26 bytes, so a walk ends.
  position_ = at->next_offset();
  ++number_;
  return ChainStep::Record;
}

}  // namespace velk
