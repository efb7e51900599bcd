// Solid blocks made by hand for tests: a block's content, its frame, and a
// block written as given, with the check of the bytes it has, so that the
// frame itself can be wrong in every way.
#pragma once

#include <zstd.h>

#include <functional>
#include <vector>

#include "payload/codec.h"
#include "payload/writer.h"

namespace velk::test {

using Bytes = std::vector<unsigned char>;

// A block's content: its BlockChecks, then what `write` writes.
inline Bytes block_content(const std::function<void(PayloadWriter&)>& write) {
  Bytes first_pass;
  PayloadWriter counting(append_to(first_pass), 0);
  write(counting);
  Bytes content;
  PayloadWriter writer(append_to(content), 0);
  writer.block_checks(counting.member_checks());
  write(writer);
  return content;
}

// One zstd frame of `content`, with its checksum and size.
inline Bytes zstd_frame(const Bytes& content) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  Bytes frame(ZSTD_compressBound(content.size()));
  size_t size = ZSTD_compress2(context, frame.data(), frame.size(),
                               content.data(), content.size());
  ZSTD_freeCCtx(context);
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

// A block of `frame`, said to decode to `installed` bytes.
inline void raw_block(PayloadWriter& payload, const Bytes& frame,
                      uint64_t installed) {
  InstallRecord record = make_record(RecordKind::File, "VELK0001.BLK", 0x21,
                                     0, static_cast<uint32_t>(frame.size()));
  MemberCheck check;
  check.add(frame);
  CodecValue codec;
  codec.codec = static_cast<uint8_t>(Codec::Zstd);
  codec.block = true;
  codec.installed = installed;
  codec.check = check.finish(record);
  payload.codec(codec);
  payload.record(record);
  payload.data(frame);
}

}  // namespace velk::test
