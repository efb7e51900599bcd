/*
 * Computes XXH64 over bytes fed in pieces. update runs each complete 32-byte stripe through four
 * lanes and keeps the leftover bytes (under 32) in pending_. digest changes nothing: it merges the
 * lanes, folds in the total length and the pending tail, and mixes the result. A digest can be
 * taken at any point and updates may go on after it; xxh64 is the one-call form.
 */
#include "payload/xxhash64.h"

#include <string.h>

namespace velk {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// Every call here shifts by 1 to 31, so neither shift ever reaches 64.
uint64_t rotate_left(uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// Little-endian whatever the machine; memcpy because nothing is aligned
// (compilers make one load of it).
uint64_t load64(const unsigned char* bytes) {
  uint64_t value;
  memcpy(&value, bytes, sizeof value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

uint32_t load32(const unsigned char* bytes) {
  uint32_t value;
  memcpy(&value, bytes, sizeof value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  return value;
}

uint64_t mix_lane(uint64_t lane, uint64_t input) {
  lane += input * kPrime2;
  return rotate_left(lane, 31) * kPrime1;
}

uint64_t merge(uint64_t hash, uint64_t lane) {
  hash ^= mix_lane(0, lane);
  return hash * kPrime1 + kPrime4;
}

// Lane i takes bytes 8*i to 8*i+7 of the stripe.
void consume_stripe(uint64_t lanes[4], const unsigned char* stripe) {
  for (int i = 0; i < 4; ++i)
    lanes[i] = mix_lane(lanes[i], load64(stripe + 8 * i));
}

}  // namespace

Xxh64::Xxh64(uint64_t seed) : seed_(seed) {
  lanes_[0] = seed + kPrime1 + kPrime2;
  lanes_[1] = seed + kPrime2;
  lanes_[2] = seed;
  lanes_[3] = seed - kPrime1;
}

void Xxh64::update(const void* bytes, size_t length) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  total_ += length;
  if (pending_length_ > 0) {
    size_t room = sizeof pending_ - pending_length_;
    size_t taken = length < room ? length : room;
    memcpy(pending_ + pending_length_, at, taken);
    pending_length_ += taken;
    at += taken;
    length -= taken;
    // Still short of a stripe, so nothing is consumed yet. With 20 bytes pending, an update of 5
    // leaves 25 here; a later update of 40 takes 12, consumes that stripe and keeps the last 28
    // pending.
    if (pending_length_ < sizeof pending_) return;
    consume_stripe(lanes_, pending_);
    pending_length_ = 0;
  }
  // The lanes in registers for the long run.
  uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
  for (; length >= 32; at += 32, length -= 32) consume_stripe(lanes, at);
  for (int i = 0; i < 4; ++i) lanes_[i] = lanes[i];
  if (length > 0) memcpy(pending_, at, length);
  pending_length_ = length;
}

uint64_t Xxh64::digest() const {
  uint64_t hash;
  // Under 32 bytes in all, no stripe was ever consumed and the lanes still hold their seeds, so
  // the seed alone starts the hash.
  if (total_ >= 32) {
    hash = rotate_left(lanes_[0], 1) + rotate_left(lanes_[1], 7) +
           rotate_left(lanes_[2], 12) + rotate_left(lanes_[3], 18);
    for (uint64_t lane : lanes_) hash = merge(hash, lane);
  } else {
    hash = seed_ + kPrime5;
  }
  hash += total_;
  const unsigned char* at = pending_;
  size_t left = pending_length_;
  // The pending tail, under 32 bytes, goes in 8 bytes at a time, then 4, then one at a time: 13
  // bytes take one 8-byte step, one 4-byte step and one single byte.
  for (; left >= 8; at += 8, left -= 8)
    hash = rotate_left(hash ^ mix_lane(0, load64(at)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    hash = rotate_left(hash ^ (load32(at) * kPrime1), 23) * kPrime2 + kPrime3;
    at += 4;
    left -= 4;
  }
  for (; left > 0; ++at, --left)
    hash = rotate_left(hash ^ (*at * kPrime5), 11) * kPrime1;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

uint64_t xxh64(const void* bytes, size_t length, uint64_t seed) {
  Xxh64 hash(seed);
  hash.update(bytes, length);
  return hash.digest();
}

}  // namespace velk
