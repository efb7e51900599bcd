#include "payload/deflate_decoder.h"

#include <stdint.h>
#include <string.h>
#include <zlib.h>

namespace velk {
namespace {

// What zlib says when a stream's Adler-32 does not match what it decoded;
// every other refusal of the data is damage of another kind.
constexpr char kChecksumMessage[] = "incorrect data check";

// zlib counts in unsigned int; the reader's buffers are far smaller.
unsigned avail(const DecodeSpan* span) {
  size_t left = span->size - span->used;
  return left > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(left);
}

}  // namespace

DeflateDecoder::DeflateDecoder(void* workspace, size_t size)
    : workspace_(static_cast<unsigned char*>(workspace)), size_(size) {}

void* DeflateDecoder::take(size_t bytes) {
  // Every piece starts on a 16-byte boundary, as malloc's would.
  uintptr_t start = reinterpret_cast<uintptr_t>(workspace_) + used_;
  size_t skip = (16 - start % 16) % 16;
  if (bytes > size_ - used_ || skip > size_ - used_ - bytes) return nullptr;
  void* piece = workspace_ + used_ + skip;
  used_ += skip + bytes;
  return piece;
}

void* DeflateDecoder::allocate(void* self, unsigned items, unsigned size) {
  return static_cast<DeflateDecoder*>(self)->take(size_t{items} * size);
}

// What zlib frees it frees only when it is ended, which the decoder never
// asks: the workspace is the decoder's for good.
void DeflateDecoder::release(void*, void*) {}

bool DeflateDecoder::decoder_reset(bool verify_checksum) {
  fault_ = DecodeFault::None;
  if (stream_ == nullptr) {
    used_ = 0;
    z_stream* stream = static_cast<z_stream*>(take(sizeof(z_stream)));
    if (stream != nullptr) {
      memset(stream, 0, sizeof *stream);
      stream->zalloc = allocate;
      stream->zfree = release;
      stream->opaque = this;
    }
    if (stream == nullptr || inflateInit2(stream, kDeflateWindowLog) != Z_OK) {
      used_ = 0;
      fault_ = DecodeFault::Unusable;
      return false;
    }
    stream_ = stream;
  } else if (inflateReset(stream_) != Z_OK) {
    fault_ = DecodeFault::Unusable;
    return false;
  }
  inflateValidate(stream_, verify_checksum ? 1 : 0);
  return true;
}

// A zlib stream's two header bytes (RFC 1950): the method, deflate; the
// window, at most deflate's 32 KiB; no preset dictionary; and their check.
// The stream does not give its content size.
DecodeFault DeflateDecoder::read_frame_header(const unsigned char* bytes,
                                              size_t size,
                                              uint64_t* content_size) const {
  *content_size = kContentSizeUnknown;
  if (size < 2 || (bytes[0] & 0x0f) != Z_DEFLATED ||
      (bytes[0] * 256u + bytes[1]) % 31 != 0 || (bytes[1] & 0x20) != 0)
    return DecodeFault::Corrupt;
  if ((bytes[0] >> 4) + 8 > kDeflateWindowLog)
    return DecodeFault::WindowTooLarge;
  return DecodeFault::None;
}

DecodeStep DeflateDecoder::decode(DecodeSpan* in, DecodeSpan* out) {
  if (stream_ == nullptr) {
    fault_ = DecodeFault::Unusable;
    return DecodeStep::Fault;
  }
  unsigned in_left = avail(in);
  unsigned out_left = avail(out);
  stream_->next_in = in->bytes + in->used;
  stream_->avail_in = in_left;
  stream_->next_out = out->bytes + out->used;
  stream_->avail_out = out_left;
  int result = inflate(stream_, Z_NO_FLUSH);
  in->used += in_left - stream_->avail_in;
  out->used += out_left - stream_->avail_out;
  switch (result) {
    case Z_STREAM_END:
      return DecodeStep::FrameEnd;
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible: the reader gives more input
      return DecodeStep::Going;
    case Z_MEM_ERROR:  // the window did not fit the workspace
      fault_ = DecodeFault::Unusable;
      return DecodeStep::Fault;
    case Z_DATA_ERROR:
      fault_ = stream_->msg != nullptr &&
                       strcmp(stream_->msg, kChecksumMessage) == 0
                   ? DecodeFault::ChecksumWrong
                   : DecodeFault::Corrupt;
      return DecodeStep::Fault;
    default:  // a preset dictionary, which no installer's stream uses
      fault_ = DecodeFault::Corrupt;
      return DecodeStep::Fault;
  }
}

}  // namespace velk
