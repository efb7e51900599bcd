// XXH64, the hash zstd checks a frame's content with. Members and blocks
// carry the low 32 bits of it over their bytes: fast enough that reading a
// whole installer to check it before a file is written costs little.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

// The hash of bytes given in pieces of any size.
class Xxh64 {
 public:
  explicit Xxh64(uint64_t seed = 0);

  void update(const void* bytes, size_t length);
  uint64_t digest() const;
  // The low 32 bits of the digest: what a check field holds.
  uint32_t check() const { return static_cast<uint32_t>(digest()); }

 private:
  uint64_t lanes_[4];
  unsigned char pending_[32];
  size_t pending_length_ = 0;
  uint64_t total_ = 0;
  uint64_t seed_;
};

uint64_t xxh64(const void* bytes, size_t length, uint64_t seed = 0);

}  // namespace velk
