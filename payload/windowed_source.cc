#include "payload/windowed_source.h"

#include <string.h>

namespace velk {

WindowedSource::WindowedSource(PayloadSource& inner, unsigned char* window,
                               size_t capacity, size_t direct_from)
    : inner_(inner),
      window_(window),
      capacity_(capacity),
      direct_from_(direct_from) {}

bool WindowedSource::holds(int64_t offset, size_t count) const {
  return offset >= start_ &&
         static_cast<uint64_t>(offset - start_) + count <= filled_;
}

bool WindowedSource::refill(int64_t offset) {
  filled_ = 0;
  start_ = offset;
  long got = inner_.source_read_at(offset, window_, capacity_);
  if (got < 0) return false;
  filled_ = static_cast<size_t>(got);
  return true;
}

long WindowedSource::source_read_at(int64_t offset, void* buffer,
                                    size_t count) {
  if (!holds(offset, count)) {
    if (count >= direct_from_ || count > capacity_)
      return inner_.source_read_at(offset, buffer, count);
    if (!refill(offset)) return -1;
  }
  // After a refill the window starts at `offset`; what it lacks lies past
  // the end of the file, so the read comes up short as it would have.
  size_t at = static_cast<size_t>(offset - start_);
  size_t available = filled_ > at ? filled_ - at : 0;
  size_t moved = count < available ? count : available;
  memcpy(buffer, window_ + at, moved);
  return static_cast<long>(moved);
}

}  // namespace velk
