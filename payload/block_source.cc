/*
 * Turns one solid block's compressed bytes in the archive into a forward-only source of its
 * installed content. start() readies it for each block. source_read_at() decodes and drops what
 * lies before the offset asked for, using the scratch buffer, then decodes into the caller's
 * buffer; refill() pulls the compressed input in pieces. When the block was x86-filtered, decoded
 * bytes pass through the stage, where the filter is undone before they are handed out. finish()
 * decodes to the frame's end to prove the block holds no more and no fewer bytes than it declares;
 * the first fault is kept, and reads after it return -1.
 */
#include "payload/block_source.h"

#include <string.h>

#include "payload/x86_filter.h"

namespace velk {

BlockSource::BlockSource(unsigned char* input, size_t input_capacity,
                         unsigned char* scratch, size_t scratch_capacity,
                         unsigned char* stage, size_t stage_capacity)
    : input_(input),
      input_capacity_(input_capacity),
      scratch_(scratch),
      scratch_capacity_(scratch_capacity),
      stage_(stage),
      stage_capacity_(stage_capacity) {}

// Resets every position and fault for the block at `offset`, whose `stored` compressed bytes
// decode to `installed` bytes, so nothing from the block before carries over. A decoder that
// cannot reset leaves the block failed, and each later read returns -1.
void BlockSource::start(PayloadSource& archive, Decoder& decoder,
                        int64_t offset, uint32_t stored, uint64_t installed,
                        bool verify_checksum, bool x86) {
  archive_ = &archive;
  decoder_ = &decoder;
  offset_ = offset;
  stored_ = stored;
  installed_ = installed;
  read_ = 0;
  in_ = {input_, 0, 0};
  produced_ = 0;
  frame_ended_ = false;
  x86_ = x86;
  stage_position_ = 0;
  ready_ = final_ = end_ = 0;
  fault_ = BlockFault::None;
  decode_fault_ = DecodeFault::None;
  if (!decoder.decoder_reset(verify_checksum)) {
    decode_fault_ = decoder.decoder_fault();
    failed(BlockFault::Undecodable);
  }
}

// Reads up to kFrameHeaderMaxSize of the block's first bytes and compares the content size the
// header declares with `installed`; a header that declares none passes. Example: a declared 900
// against an installed 1000 fails as EndsEarly.
bool BlockSource::frame_header_fits(PayloadSource& archive,
                                    const Decoder& decoder, int64_t offset,
                                    uint32_t stored, uint64_t installed) {
  fault_ = BlockFault::None;
  decode_fault_ = DecodeFault::None;
  size_t want = stored < kFrameHeaderMaxSize ? stored : kFrameHeaderMaxSize;
  if (archive.source_read_at(offset, input_, want) != static_cast<long>(want))
    return failed(BlockFault::ReadFailed);
  uint64_t content = kContentSizeUnknown;
  decode_fault_ = decoder.read_frame_header(input_, want, &content);
  if (decode_fault_ != DecodeFault::None)
    return failed(BlockFault::Undecodable);
  if (content == kContentSizeUnknown || content == installed) return true;
  return failed(content < installed ? BlockFault::EndsEarly
                                    : BlockFault::RunsOver);
}

// Keeps only the first fault, so the reason given is the one that stopped the block; returns false
// so callers can return it directly.
bool BlockSource::failed(BlockFault fault) {
  if (fault_ == BlockFault::None) fault_ = fault;
  return false;
}

const char* BlockSource::fault_reason() const {
  return describe_block_fault(fault_, decode_fault_);
}

// The archive offset of the next compressed byte the decoder takes: bytes read less those still
// unused. Example: offset 1000, read 65536, 500 unused gives 66036.
int64_t BlockSource::input_position() const {
  return offset_ + read_ - static_cast<int64_t>(in_.size - in_.used);
}

// All stored bytes already read while the decoder still wants input means the compressed data is
// cut short.
bool BlockSource::refill() {
  uint32_t left = stored_ - read_;
  if (left == 0) return failed(BlockFault::Truncated);
  size_t want = left < input_capacity_ ? left : input_capacity_;
  long got = archive_->source_read_at(offset_ + read_, input_, want);
  // The structure check saw these bytes in place: fewer now means the file
  // changed or the medium failed.
  if (got != static_cast<long>(want)) return failed(BlockFault::ReadFailed);
  in_ = {input_, want, 0};
  read_ += static_cast<uint32_t>(want);
  return true;
}

// Fills exactly `count` bytes, refilling input whenever the decoder has drained it; a count of 0
// returns true at once.
bool BlockSource::decode_into(unsigned char* out_bytes, size_t count) {
  DecodeSpan out = {out_bytes, count, 0};
  while (out.used < out.size) {
    if (frame_ended_) return failed(BlockFault::EndsEarly);
    size_t in_before = in_.used;
    size_t out_before = out.used;
    DecodeStep step = decoder_->decode(&in_, &out);
    if (step == DecodeStep::Fault) {
      decode_fault_ = decoder_->decoder_fault();
      return failed(BlockFault::Undecodable);
    }
    // The loop ends if `out` is full; otherwise the next pass fails it as EndsEarly.
    if (step == DecodeStep::FrameEnd) {
      frame_ended_ = true;
      continue;
    }
    if (in_.used != in_before || out.used != out_before) continue;
    // No progress with input left over would never end: a decoder that
    // does that has been handed something it cannot take.
    if (in_.used < in_.size) {
      decode_fault_ = DecodeFault::Corrupt;
      return failed(BlockFault::Undecodable);
    }
    if (!refill()) return false;
  }
  return true;
}

// Decodes more of the content into the stage, after what waits there for
// its following bytes, and filters what it can.
bool BlockSource::unfilter_more() {
  // Moves the bytes still waiting to the stage's front; stage_position_ stays the content offset
  // of stage_[0].
  size_t waiting = end_ - final_;
  for (size_t i = 0; i < waiting; ++i) stage_[i] = stage_[final_ + i];
  stage_position_ += final_;
  ready_ = final_ = 0;
  end_ = waiting;
  // Decodes no further than the installed size, so the filter sees the content's true end.
  uint64_t left = installed_ - (stage_position_ + end_);
  size_t room = stage_capacity_ - end_;
  size_t count = left < room ? static_cast<size_t>(left) : room;
  if (!decode_into(stage_ + end_, count)) return false;
  end_ += count;
  final_ = x86_filter(stage_, 0, end_, stage_position_, installed_,
                      X86Direction::Decode);
  // The stage holds at least 5 bytes more than the one that waits: the
  // filter always gets further.
  return final_ > 0 || failed(BlockFault::Undecodable);
}

// Unfiltered blocks decode straight into `out`; filtered ones are served from ready_ up to final_
// in the stage, refilled as it runs dry.
bool BlockSource::produce(unsigned char* out, size_t count) {
  if (!x86_) return decode_into(out, count);
  while (count > 0) {
    if (ready_ == final_ && !unfilter_more()) return false;
    size_t moved = final_ - ready_ < count ? final_ - ready_ : count;
    memcpy(out, stage_ + ready_, moved);
    ready_ += moved;
    out += moved;
    count -= moved;
  }
  return true;
}

// Decodes and drops content in scratch-sized pieces. Example: produced 0, offset 40000, scratch
// 16384: pieces of 16384, 16384 and 7232.
bool BlockSource::skip_to(uint64_t offset) {
  while (produced_ < offset) {
    uint64_t gap = offset - produced_;
    size_t count = gap < scratch_capacity_ ? static_cast<size_t>(gap)
                                           : scratch_capacity_;
    if (!produce(scratch_, count)) return false;
    produced_ += count;
  }
  return true;
}

// Reads only move forward: one before what was already produced fails as Backwards. Example:
// installed 100, produced 0, read at 90 for 20 skips 90 bytes and returns 10.
long BlockSource::source_read_at(int64_t offset, void* buffer, size_t count) {
  if (fault_ != BlockFault::None) return -1;
  if (offset < 0 || static_cast<uint64_t>(offset) < produced_) {
    failed(BlockFault::Backwards);
    return -1;
  }
  uint64_t at = static_cast<uint64_t>(offset);
  if (at > installed_) at = installed_;
  if (!skip_to(at)) return -1;
  // Past the installed size a read comes up short, as at the end of a file.
  uint64_t left = installed_ - produced_;
  size_t moved = count < left ? count : static_cast<size_t>(left);
  if (!produce(static_cast<unsigned char*>(buffer), moved)) return -1;
  produced_ += moved;
  return static_cast<long>(moved);
}

// Decodes past the installed size until the frame ends, to prove nothing more comes out and no
// stored byte is left over.
bool BlockSource::finish() {
  if (fault_ != BlockFault::None || !skip_to(installed_)) return false;
  while (!frame_ended_) {
    DecodeSpan out = {scratch_, scratch_capacity_, 0};
    size_t in_before = in_.used;
    DecodeStep step = decoder_->decode(&in_, &out);
    if (step == DecodeStep::Fault) {
      decode_fault_ = decoder_->decoder_fault();
      return failed(BlockFault::Undecodable);
    }
    // Any output past the installed size means the block holds more than it declares.
    if (out.used > 0) return failed(BlockFault::RunsOver);
    if (step == DecodeStep::FrameEnd) break;
    if (in_.used != in_before) continue;
    if (in_.used < in_.size) {
      decode_fault_ = DecodeFault::Corrupt;
      return failed(BlockFault::Undecodable);
    }
    if (!refill()) return false;
  }
  frame_ended_ = true;
  // Unused input or unread stored bytes lie after the frame's end.
  if (in_.used < in_.size || read_ < stored_)
    return failed(BlockFault::BytesAfterFrame);
  return true;
}

// The words complete a sentence about the block; an undecodable block takes the decoder's own
// reason.
const char* describe_block_fault(BlockFault fault, DecodeFault decode_fault) {
  switch (fault) {
    case BlockFault::None:
      return "sound";
    case BlockFault::ReadFailed:
      return "it could not be read";
    case BlockFault::Undecodable:
      return describe_decode_fault(decode_fault);
    case BlockFault::EndsEarly:
      return "it decodes to fewer bytes than its installed size";
    case BlockFault::RunsOver:
      return "it decodes to more bytes than its installed size";
    case BlockFault::Truncated:
      return "its compressed data is cut short";
    case BlockFault::BytesAfterFrame:
      return "bytes follow the end of its compressed data";
    case BlockFault::Backwards:
      return "it was read out of order";
  }
  return "damaged";
}

}  // namespace velk
