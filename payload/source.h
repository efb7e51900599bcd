// Where payload bytes come from: the installer's own file in the stub, a
// descriptor in velk-pack, memory in the fuzz targets. Reads name their
// offset, so no shared read position can carry one walk into another.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

class PayloadSource {
 public:
  // The length of the whole installer file, or -1 when it cannot be read.
  virtual int64_t source_length() = 0;
  // Bytes read at `offset`: fewer than `count` only at the end of the file;
  // -1 on failure.
  virtual long source_read_at(int64_t offset, void* buffer, size_t count) = 0;

 protected:
  ~PayloadSource() = default;
};

}  // namespace velk
