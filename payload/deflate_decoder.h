// zlib's inflate in a workspace its owner provides, so the stub stays free
// of allocation: zlib asks for its state and its window through the
// allocator it is handed, which carves them out of the workspace and never
// gives anything back (the decoder is set up once and reset for each
// stream). A deflate window is at most 32 KiB, so the workspace is small
// and fixed whatever the installer carries.
#pragma once

#include <stddef.h>

#include "payload/decoder.h"

struct z_stream_s;

namespace velk {

inline constexpr int kDeflateWindowLog = 15;  // 32 KiB, deflate's largest
// The stream, zlib's state (some 7 KiB) and the window, with room to
// spare (checked by the tests through workspace_used()).
inline constexpr size_t kDeflateWorkspaceSize = size_t{48} << 10;

class DeflateDecoder final : public Decoder {
 public:
  DeflateDecoder(void* workspace, size_t size);

  bool decoder_reset(bool verify_checksum) override;
  DecodeStep decode(DecodeSpan* in, DecodeSpan* out) override;
  DecodeFault decoder_fault() const override { return fault_; }
  DecodeFault read_frame_header(const unsigned char* bytes, size_t size,
                                uint64_t* content_size) const override;

  // How much of the workspace zlib has been handed so far.
  size_t workspace_used() const { return used_; }

 private:
  // zlib's allocator and its release, with the decoder as their opaque
  // pointer: the types are zlib's alloc_func and free_func.
  static void* allocate(void* self, unsigned items, unsigned size);
  static void release(void* self, void* address);
  void* take(size_t bytes);

  unsigned char* workspace_;
  size_t size_;
  size_t used_ = 0;
  z_stream_s* stream_ = nullptr;
  DecodeFault fault_ = DecodeFault::None;
};

}  // namespace velk
