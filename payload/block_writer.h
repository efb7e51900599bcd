// Writes solid blocks: a stretch of the payload's records and member data,
// compressed with zstd as one frame and carried by a File record with a
// Codec before it. The content starts with the BlockChecks of its File
// records, so the content is written twice: once to learn the checks (and,
// at zstd's fastest level, whether it shrinks at all), once to compress it.
// The builder's side: not in the stub.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "payload/writer.h"

namespace velk {

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 19;
inline constexpr int kDefaultLevel = 19;

// Writes a block's records and member data through the writer it is
// given; false when something could not be read.
using BlockContent = std::function<bool(PayloadWriter& content)>;

enum class BlockResult {
  Written,
  NotSmaller,     // compressed, it would not be smaller: nothing written
  ContentFailed,  // the content said false
  Changed,        // the content differed the second time
  Unwritable,     // the output or the temporary file failed
};

// Compresses the content at `level` and writes the block into `payload`,
// its File record named `alias` with `date` and `time`. The frame asks for
// a window of at most 2^kMaxWindowLog bytes, whatever the level.
BlockResult write_block(PayloadWriter& payload, std::string_view alias,
                        uint16_t date, uint16_t time, int level,
                        const BlockContent& content);

// Whether `bytes` shrink at zstd's fastest level: a quick trial that tells
// data already compressed (or random) from data worth compressing.
bool shrinks(std::span<const unsigned char> bytes);

}  // namespace velk
