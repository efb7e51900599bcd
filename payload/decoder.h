// A codec's decoder as the payload's reader drives it: stored bytes in,
// installed bytes out, a piece at a time, through buffers its caller owns.
// The installer stub carries the decoders it was linked with (a stub with
// none installs only stored members); velk-pack carries them all.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

// The most bytes a frame's header takes: zstd's largest.
inline constexpr size_t kFrameHeaderMaxSize = 18;
// What a header gives for the content size when it does not give one.
inline constexpr uint64_t kContentSizeUnknown = UINT64_MAX;

// Bytes to decode, or room for decoded ones; `used` counts what is done.
struct DecodeSpan {
  unsigned char* bytes;
  size_t size;
  size_t used;
};

enum class DecodeStep {
  Going,     // more input or more room is wanted
  FrameEnd,  // the frame ended, its checksum matched
  Fault,     // the data cannot be decoded: see the fault
};

enum class DecodeFault {
  None,
  Corrupt,         // the data breaks the codec's format
  ChecksumWrong,   // decoded, but not to what was compressed
  WindowTooLarge,  // needs more memory than the decoder may use
  Unusable,        // the decoder could not be set up
};

class Decoder {
 public:
  // Forgets everything for a new frame; false when the decoder is unusable.
  // Without `verify_checksum` the frame's checksum is not compared: to
  // find out which member of a damaged block is damaged, by its own check,
  // the block has to be decoded past the point where it would fail.
  virtual bool decoder_reset(bool verify_checksum) = 0;
  // Decodes what it can of `in` into `out`.
  virtual DecodeStep decode(DecodeSpan* in, DecodeSpan* out) = 0;
  virtual DecodeFault decoder_fault() const = 0;
  // Reads the header at the start of a frame's `size` bytes (at most
  // kFrameHeaderMaxSize, all of them when the frame is shorter), decoding
  // nothing: a fault when it is no frame this decoder takes, a window over
  // its limit included; else the content size it gives, or
  // kContentSizeUnknown.
  virtual DecodeFault read_frame_header(const unsigned char* bytes,
                                        size_t size,
                                        uint64_t* content_size) const = 0;

 protected:
  ~Decoder() = default;
};

// What a fault means, in words, for messages.
const char* describe_decode_fault(DecodeFault fault);

}  // namespace velk
