// Writes solid blocks: a stretch of the payload's records and member data,
// compressed as one zstd frame or one zlib stream (deflate) and carried by
// a File record with a Codec before it. The content starts with the
// BlockChecks of its File records, so the content is written twice: once
// to learn the checks (and, at a fast level of the codec, whether it
// shrinks at all), once to compress it. The builder's side: not in the
// stub.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "payload/codec.h"
#include "payload/writer.h"

namespace velk {

// Levels are zstd's; deflate takes them up to its own best, 9 (see
// codec_level).
inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 19;
inline constexpr int kDefaultLevel = 19;
inline constexpr int kMaxDeflateLevel = 9;

// How blocks are compressed: the codec, and the level asked for.
struct Compression {
  Codec codec = Codec::Zstd;
  int level = kDefaultLevel;
};

// The level the codec itself is given for `level`: zstd's as it is;
// deflate's 1 to 8 as they are, and its best (9) from 9 up, so that the
// default asks each codec for its smallest output.
int codec_level(Codec codec, int level);

// Writes a block's records and member data through the writer it is
// given; false when something could not be read.
using BlockContent = std::function<bool(PayloadWriter& content)>;

// What the first pass over a block's content learns.
struct BlockPlan {
  std::vector<uint32_t> checks;  // its BlockChecks
  uint64_t installed = 0;        // the content's size, BlockChecks included
  bool shrinks = false;          // at a fast level of the codec
  uint64_t trial_size = 0;       // what that level made of it
  // Whether the x86 branch filter makes it smaller (programs), and so goes
  // before the codec.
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

// The first pass, with trials of `codec`. False when the content said
// false.
bool plan_block(Codec codec, const BlockContent& content, BlockPlan* plan);

// The second pass: compresses the content as `compression` says and writes
// the block into `payload`, its File record named `alias` with `date` and
// `time`. A zstd frame asks for a window of at most 2^kMaxWindowLog bytes,
// whatever the level; a zlib stream for deflate's 32 KiB.
BlockResult write_planned_block(PayloadWriter& payload, std::string_view alias,
                                uint16_t date, uint16_t time,
                                const Compression& compression,
                                const BlockPlan& plan,
                                const BlockContent& content);

// Both passes; NotSmaller when the first says the content does not shrink.
BlockResult write_block(PayloadWriter& payload, std::string_view alias,
                        uint16_t date, uint16_t time,
                        const Compression& compression,
                        const BlockContent& content);

// A codec's streaming compressor (block_writer.cc).
class StreamEncoder;

// A quick trial at a fast level of a codec (zstd's 3, deflate's 1), fed in
// pieces: it tells data that is already compressed (or random) from data
// worth compressing, and what compressing it saves at the least.
class ShrinkTrial {
 public:
  explicit ShrinkTrial(Codec codec = Codec::Zstd);
  ~ShrinkTrial();
  ShrinkTrial(const ShrinkTrial&) = delete;
  ShrinkTrial& operator=(const ShrinkTrial&) = delete;

  bool add(std::span<const unsigned char> bytes);
  // Whether what was added shrinks; size() is then what it shrank to.
  bool shrinks();
  uint64_t size() const { return out_; }

 private:
  std::unique_ptr<StreamEncoder> encoder_;
  uint64_t in_ = 0;
  uint64_t out_ = 0;
  bool failed_ = false;
};

}  // namespace velk
