// Installer bytes held in memory, read as the payload's reader reads a file:
// a stub before it is written out, or a whole installer in the tests.
#pragma once

#include <string.h>

#include <vector>

#include "payload/source.h"

namespace velk {

class BytesSource final : public PayloadSource {
 public:
  explicit BytesSource(const std::vector<unsigned char>& bytes)
      : data_(bytes.data()), size_(bytes.size()) {}
  BytesSource(const unsigned char* data, size_t size)
      : data_(data), size_(size) {}

  // A length other than the bytes held, as of a sparse file (for tests).
  int64_t claimed_length = -1;

  int64_t source_length() override {
    return claimed_length >= 0 ? claimed_length : static_cast<int64_t>(size_);
  }
  long source_read_at(int64_t offset, void* buffer, size_t count) override {
    if (offset < 0) return -1;
    if (static_cast<uint64_t>(offset) >= size_) return 0;
    size_t left = size_ - static_cast<size_t>(offset);
    size_t moved = count < left ? count : left;
    memcpy(buffer, data_ + offset, moved);
    return static_cast<long>(moved);
  }

 private:
  const unsigned char* data_;
  size_t size_;
};

}  // namespace velk
