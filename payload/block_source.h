// The content of a solid block: the records and member data that one
// compressed frame holds, decoded as the walk reads them. Reads go forward
// only, as every walk over records does; a member nobody reads is decoded
// into the scratch buffer and dropped, since the frame's later content
// depends on it. All buffers are the caller's, so the stub can use it.
//
// The walk knows a block's content by the interface BlockReader alone, and
// finds the reader among the decoders at hand (Decoders::blocks): a stub
// that carries no decoder links neither BlockSource nor the x86 filter.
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

// A solid block's content, read through its decoder. Reads at an offset of
// the decoded content go forward only (source_read_at).
class BlockReader : public PayloadSource {
 public:
  // Starts on the `stored` bytes at `offset` of `archive`, which must
  // decode with `decoder` to exactly `installed` bytes; the frame's
  // checksum is compared unless `verify_checksum` is false. With `x86`
  // the x86 branch filter is undone on the decoded bytes.
  virtual void start(PayloadSource& archive, Decoder& decoder, int64_t offset,
                     uint32_t stored, uint64_t installed, bool verify_checksum,
                     bool x86) = 0;
  // Reads the header of the `stored` bytes at `offset` of `archive`, a
  // frame for `decoder`, and compares it with the block, decoding nothing:
  // false when the header is damaged, asks for a window over the decoder's
  // limit or gives another content size than `installed` (then fault()
  // says which).
  virtual bool frame_header_fits(PayloadSource& archive,
                                 const Decoder& decoder, int64_t offset,
                                 uint32_t stored, uint64_t installed) = 0;
  // Decodes whatever is left and checks that the frame, the stored bytes
  // and the installed size all end together.
  virtual bool finish() = 0;
  virtual BlockFault fault() const = 0;
  // What the fault means, in words, for messages.
  virtual const char* fault_reason() const = 0;
  // The installer file's offset up to which the decoder has taken bytes:
  // where the progress bar stands.
  virtual int64_t input_position() const = 0;

 protected:
  ~BlockReader() = default;
};

class BlockSource final : public BlockReader {
 public:
  // `stage` holds decoded bytes on their way through the x86 filter; it is
  // used only by blocks that need it.
  BlockSource(unsigned char* input, size_t input_capacity,
              unsigned char* scratch, size_t scratch_capacity,
              unsigned char* stage, size_t stage_capacity);

  void start(PayloadSource& archive, Decoder& decoder, int64_t offset,
             uint32_t stored, uint64_t installed, bool verify_checksum = true,
             bool x86 = false) override;

  int64_t source_length() override { return static_cast<int64_t>(installed_); }
  long source_read_at(int64_t offset, void* buffer, size_t count) override;

  bool frame_header_fits(PayloadSource& archive, const Decoder& decoder,
                         int64_t offset, uint32_t stored,
                         uint64_t installed) override;
  bool finish() override;

  BlockFault fault() const override { return fault_; }
  const char* fault_reason() const override;
  DecodeFault decode_fault() const { return decode_fault_; }
  int64_t input_position() const override;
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

  PayloadSource* archive_ = nullptr;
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
