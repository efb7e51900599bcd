#include "payload/zstd_decoder.h"

#define ZSTD_STATIC_LINKING_ONLY  // the static context and its estimate
#include <zstd.h>
#include <zstd_errors.h>

namespace velk {
namespace {

DecodeFault fault_of(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_checksum_wrong:
      return DecodeFault::ChecksumWrong;
    // A static context cannot grow: whatever would need more memory than
    // the workspace (a larger window, zstd's legacy formats) is refused.
    case ZSTD_error_frameParameter_windowTooLarge:
    case ZSTD_error_memory_allocation:
      return DecodeFault::WindowTooLarge;
    default:
      return DecodeFault::Corrupt;
  }
}

}  // namespace

ZstdDecoder::ZstdDecoder(void* workspace, size_t size)
    : workspace_(workspace), size_(size) {}

bool ZstdDecoder::decoder_reset(bool verify_checksum) {
  fault_ = DecodeFault::None;
  // Set up on first use, in place: zstd never allocates with a static
  // context, and refuses a frame whose window would not fit.
  if (context_ == nullptr) {
    context_ = ZSTD_initStaticDCtx(workspace_, size_);
    if (context_ == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax,
                                            kMaxWindowLog))) {
      context_ = nullptr;
      fault_ = DecodeFault::Unusable;
      return false;
    }
  }
  ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
  ZSTD_DCtx_setParameter(
      context_, ZSTD_d_forceIgnoreChecksum,
      verify_checksum ? ZSTD_d_validateChecksum : ZSTD_d_ignoreChecksum);
  return true;
}

DecodeStep ZstdDecoder::decode(DecodeSpan* in, DecodeSpan* out) {
  if (context_ == nullptr) {
    fault_ = DecodeFault::Unusable;
    return DecodeStep::Fault;
  }
  ZSTD_inBuffer input = {in->bytes, in->size, in->used};
  ZSTD_outBuffer output = {out->bytes, out->size, out->used};
  size_t result = ZSTD_decompressStream(context_, &output, &input);
  in->used = input.pos;
  out->used = output.pos;
  if (ZSTD_isError(result)) {
    fault_ = fault_of(result);
    return DecodeStep::Fault;
  }
  return result == 0 ? DecodeStep::FrameEnd : DecodeStep::Going;
}

DecodeFault ZstdDecoder::read_frame_header(const unsigned char* bytes,
                                           size_t size,
                                           uint64_t* content_size) const {
  ZSTD_frameHeader header;
  size_t result = ZSTD_getFrameHeader(&header, bytes, size);
  if (ZSTD_isError(result)) return fault_of(result);
  // A header longer than the frame, a skippable frame, or one that needs a
  // dictionary: none of them decodes to a block.
  if (result != 0 || header.frameType != ZSTD_frame || header.dictID != 0)
    return DecodeFault::Corrupt;
  // A single-segment frame's window is its content size: the decoder
  // refuses it over the limit all the same.
  if (header.windowSize > (uint64_t{1} << kMaxWindowLog))
    return DecodeFault::WindowTooLarge;
  *content_size = header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                      ? kContentSizeUnknown
                      : header.frameContentSize;
  return DecodeFault::None;
}

size_t zstd_workspace_needed() {
  return ZSTD_estimateDStreamSize(size_t{1} << kMaxWindowLog);
}

}  // namespace velk
