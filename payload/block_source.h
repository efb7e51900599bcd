// The content of a solid block: the records and member data that one
// compressed frame holds, decoded as the walk reads them. Reads go forward
// only, as every walk over records does; a member nobody reads is decoded
// into the scratch buffer and dropped, since the frame's later content
// depends on it. All buffers are the caller's, so the stub can use it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/decoder.h"
#include "payload/source.h"

namespace velk {

enum class BlockFault {
  None,
  ReadFailed,      // the installer file could not be read
  Undecodable,     // the decoder refused the data: see decode_fault()
  EndsEarly,       // the frame ended before the block's installed size
  RunsOver,        // the frame goes on past the block's installed size
  Truncated,       // the stored bytes end before the frame does
  BytesAfterFrame, // the frame ends before the stored bytes do
  Backwards,       // a read before what was already decoded
};

class BlockSource final : public PayloadSource {
 public:
  // `stage` holds decoded bytes on their way through the x86 filter; it is
  // used only by blocks that need it.
  BlockSource(PayloadSource& archive, unsigned char* input,
              size_t input_capacity, unsigned char* scratch,
              size_t scratch_capacity, unsigned char* stage,
              size_t stage_capacity);

  // Starts on the `stored` bytes at `offset` of the installer file, which
  // must decode with `decoder` to exactly `installed` bytes; the frame's
  // checksum is compared unless `verify_checksum` is false. With `x86`
  // the x86 branch filter is undone on the decoded bytes.
  void start(Decoder& decoder, int64_t offset, uint32_t stored,
             uint64_t installed, bool verify_checksum = true,
             bool x86 = false);

  int64_t source_length() override { return static_cast<int64_t>(installed_); }
  // Reads at an offset of the decoded content, at or past what was read.
  long source_read_at(int64_t offset, void* buffer, size_t count) override;

  // Reads the header of the `stored` bytes at `offset` of the installer
  // file, a frame for `decoder`, and compares it with the block, decoding
  // nothing: false when the header is damaged, asks for a window over the
  // decoder's limit or gives another content size than `installed` (then
  // fault() says which).
  bool frame_header_fits(const Decoder& decoder, int64_t offset,
                         uint32_t stored, uint64_t installed);

  // Decodes whatever is left and checks that the frame, the stored bytes
  // and the installed size all end together.
  bool finish();

  BlockFault fault() const { return fault_; }
  DecodeFault decode_fault() const { return decode_fault_; }
  // The installer file's offset up to which the decoder has taken bytes:
  // where the progress bar stands.
  int64_t input_position() const;
  // Decoded bytes handed out or passed over so far.
  uint64_t produced() const { return produced_; }

 private:
  bool failed(BlockFault fault);
  bool refill();
  bool decode_into(unsigned char* out, size_t count);
  // Hands out the next `count` bytes of the content, through the filter
  // when the block has one.
  bool produce(unsigned char* out, size_t count);
  bool unfilter_more();
  bool skip_to(uint64_t offset);

  PayloadSource& archive_;
  unsigned char* input_;
  size_t input_capacity_;
  unsigned char* scratch_;
  size_t scratch_capacity_;
  unsigned char* stage_;
  size_t stage_capacity_;

  Decoder* decoder_ = nullptr;
  int64_t offset_ = 0;
  uint32_t stored_ = 0;
  uint64_t installed_ = 0;
  uint32_t read_ = 0;  // stored bytes read into `input_` so far
  DecodeSpan in_ = {nullptr, 0, 0};
  uint64_t produced_ = 0;
  bool frame_ended_ = false;
  // The x86 filter: `stage_` holds the content from `stage_position_` on;
  // [ready_, final_) is filtered and not yet handed out, [final_, end_)
  // decoded and waiting for the bytes after it.
  bool x86_ = false;
  uint64_t stage_position_ = 0;
  size_t ready_ = 0;
  size_t final_ = 0;
  size_t end_ = 0;
  BlockFault fault_ = BlockFault::None;
  DecodeFault decode_fault_ = DecodeFault::None;
};

// What a block fault means, in words, for messages.
const char* describe_block_fault(BlockFault fault, DecodeFault decode_fault);

}  // namespace velk
