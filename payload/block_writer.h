// Writes solid blocks: a stretch of the payload's records and member data,
// compressed with zstd as one frame and carried by a File record with a
// Codec before it. The content starts with the BlockChecks of its File
// records, so the content is written twice: once to learn the checks (and,
// at a fast level of zstd, whether it shrinks at all), once to compress it.
// The builder's side: not in the stub.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "payload/writer.h"

namespace velk {

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 19;
inline constexpr int kDefaultLevel = 19;

// Writes a block's records and member data through the writer it is
// given; false when something could not be read.
using BlockContent = std::function<bool(PayloadWriter& content)>;

// What the first pass over a block's content learns.
struct BlockPlan {
  std::vector<uint32_t> checks;  // its BlockChecks
  uint64_t installed = 0;        // the content's size, BlockChecks included
  bool shrinks = false;          // at a fast level of zstd
  uint64_t trial_size = 0;       // what that level made of it
  // Whether the x86 branch filter makes it smaller (programs), and so goes
  // before zstd.
  bool x86 = false;
};

enum class BlockResult {
  Written,
  NotSmaller,     // at a fast level it would not be smaller: nothing
                  // written
  ContentFailed,  // the content said false
  Changed,        // the content differed the second time
  Unwritable,     // the output or the temporary file failed
};

// The first pass. False when the content said false.
bool plan_block(const BlockContent& content, BlockPlan* plan);

// The second pass: compresses the content at `level` and writes the block
// into `payload`, its File record named `alias` with `date` and `time`.
// The frame asks for a window of at most 2^kMaxWindowLog bytes, whatever
// the level.
BlockResult write_planned_block(PayloadWriter& payload, std::string_view alias,
                                uint16_t date, uint16_t time, int level,
                                const BlockPlan& plan,
                                const BlockContent& content);

// Both passes; NotSmaller when the first says the content does not shrink.
BlockResult write_block(PayloadWriter& payload, std::string_view alias,
                        uint16_t date, uint16_t time, int level,
                        const BlockContent& content);

// A quick trial at a fast level of zstd (3), fed in pieces: it tells data
// that is already compressed (or random) from data worth compressing.
class ShrinkTrial {
 public:
  ShrinkTrial();
  ~ShrinkTrial();
  ShrinkTrial(const ShrinkTrial&) = delete;
  ShrinkTrial& operator=(const ShrinkTrial&) = delete;

  bool add(std::span<const unsigned char> bytes);
  // Whether what was added shrinks; size() is then what it shrank to.
  bool shrinks();
  uint64_t size() const { return out_; }

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
  uint64_t in_ = 0;
  uint64_t out_ = 0;
  bool failed_ = false;
};

}  // namespace velk
