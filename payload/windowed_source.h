// A read-ahead window over a payload source. Records and small members lie
// close together: one read of the window serves the record, its data and
// the records after it, where reading each on its own would cost the kernel
// a call apiece. Large reads go straight through. The window is a buffer the
// caller owns, so the stub can use it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/source.h"

namespace velk {

class WindowedSource final : public PayloadSource {
 public:
  // Reads of at least `direct_from` bytes that the window does not already
  // hold bypass it.
  WindowedSource(PayloadSource& inner, unsigned char* window, size_t capacity,
                 size_t direct_from);

  int64_t source_length() override { return inner_.source_length(); }
  long source_read_at(int64_t offset, void* buffer, size_t count) override;

 private:
  bool holds(int64_t offset, size_t count) const;
  // Reads the window anew from `offset`; false when that read failed.
  bool refill(int64_t offset);

  PayloadSource& inner_;
  unsigned char* window_;
  size_t capacity_;
  size_t direct_from_;
  int64_t start_ = 0;
  size_t filled_ = 0;
};

}  // namespace velk
