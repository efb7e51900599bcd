// zstd's streaming decoder in a workspace its owner provides, so the stub
// stays free of allocation. Frames may ask for a window of at most
// 2^kMaxWindowLog bytes, which velk-pack never exceeds; the workspace is
// sized for that, which keeps an installer's memory bounded whatever it
// carries.
#pragma once

#include <stddef.h>

#include "payload/decoder.h"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace velk {

inline constexpr unsigned kMaxWindowLog = 23;  // 8 MiB
// At least what zstd asks for a window of 2^kMaxWindowLog (checked by
// zstd_workspace_needed() in the tests).
inline constexpr size_t kZstdWorkspaceSize = size_t{9} << 20;

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(void* workspace, size_t size);

  bool decoder_reset(bool verify_checksum) override;
  DecodeStep decode(DecodeSpan* in, DecodeSpan* out) override;
  DecodeFault decoder_fault() const override { return fault_; }
  DecodeFault read_frame_header(const unsigned char* bytes, size_t size,
                                uint64_t* content_size) const override;

 private:
  void* workspace_;
  size_t size_;
  ZSTD_DCtx* context_ = nullptr;
  DecodeFault fault_ = DecodeFault::None;
};

// The workspace zstd needs for frames of the largest window allowed.
size_t zstd_workspace_needed();

}  // namespace velk
