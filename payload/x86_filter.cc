#include "payload/x86_filter.h"

#include <string.h>

#include "payload/format.h"

namespace velk {
namespace {

// Targets within 16 MiB either way are converted: their top byte is 00 or
// FF, and so is that of the converted value, taken modulo 2^25 and
// sign-extended, which is how the filter is told apart from other bytes
// both ways.
bool near_target(unsigned char top) { return top == 0x00 || top == 0xFF; }

// Where the next E8 or E9 is, or `end`. Most bytes are neither: eight at a
// time are passed over while none of them is.
size_t next_opcode(const unsigned char* bytes, size_t at, size_t end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  for (; at + 8 <= end; at += 8) {
    uint64_t word;
    memcpy(&word, bytes + at, sizeof word);
    // A zero byte where E8 or E9 is (the low bit set, then E9 taken away).
    uint64_t marked = (word | kOnes) ^ (0xE9 * kOnes);
    if (((marked - kOnes) & ~marked & kHighs) != 0) break;
  }
  while (at < end && (bytes[at] & 0xFE) != 0xE8) ++at;
  return at;
}

}  // namespace

size_t x86_filter(unsigned char* bytes, size_t from, size_t end,
                  uint64_t position, uint64_t stream_size,
                  X86Direction direction) {
  size_t at = from;
  while (at < end) {
    at = next_opcode(bytes, at, end);
    if (at == end) return at;
    uint64_t here = position + at;
    // Within 4 bytes of the stream's end nothing is converted.
    if (here + 4 >= stream_size) {
      ++at;
      continue;
    }
    if (at + 4 >= end) break;  // its target is in the next piece
    // The 4 bytes after an opcode are its target, converted or not, and
    // never looked at as opcodes: no two conversions overlap, so the same
    // bytes decide both ways.
    if (!near_target(bytes[at + 4])) {
      at += 5;
      continue;
    }
    uint32_t next = static_cast<uint32_t>(here + 5);
    uint32_t target = read_le32(bytes + at + 1);
    target = direction == X86Direction::Encode ? target + next : target - next;
    target &= 0x01FFFFFF;
    if ((target & 0x01000000) != 0) target |= 0xFE000000;
    write_le32(target, bytes + at + 1);
    at += 5;
  }
  return at;
}

}  // namespace velk
