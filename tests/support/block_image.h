// Solid blocks made by hand for tests: a block's content, its frame, and a
// block written as given, with the check of the bytes it has, so that the
// frame itself can be wrong in every way.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "payload/codec.h"
#include "payload/writer.h"

namespace velk::test {

using Bytes = std::vector<unsigned char>;

// Text that compresses, but not to nothing: a changed byte of its
// compressed form changes what it decodes to.
inline Bytes prose(size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"install ", "velk ", "block ",
                                       "check ", "frame\n", "record "};
  std::string text;
  for (unsigned state = seed; text.size() < size;) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 6];
    text += static_cast<char>('a' + (state >> 8) % 26);
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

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

// One zlib stream of `content`: deflate with a 32 KiB window, and the
// content's Adler-32.
inline Bytes deflate_stream(const Bytes& content) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  Bytes stream(size);
  int result = compress2(stream.data(), &size, content.data(),
                         static_cast<uLong>(content.size()), 6);
  stream.resize(result == Z_OK ? size : 0);
  return stream;
}

// One zstd frame of `content` that does not give its size and whose header
// asks for a window of 2^`window_log` bytes, whatever the frame needs.
inline Bytes zstd_frame_asking_for_window(const Bytes& content,
                                          unsigned window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 20);
  Bytes frame(ZSTD_compressBound(content.size()) + 64);
  ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
  ZSTD_inBuffer in = {content.data(), content.size(), 0};
  // Fed before it ends, the frame cannot know its size.
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
  ZSTD_inBuffer none = {nullptr, 0, 0};
  while (ZSTD_compressStream2(context, &out, &none, ZSTD_e_end) > 0) {
  }
  ZSTD_freeCCtx(context);
  frame.resize(out.pos);
  // Without a size the header has a window descriptor after its flags:
  // the exponent over 10 in its high five bits.
  frame[5] = static_cast<unsigned char>((window_log - 10) << 3);
  return frame;
}

// A zlib stream with its header's method and window byte replaced by `cmf`
// and its flags by `flags`, their check made to fit again.
inline Bytes zlib_header_changed(Bytes stream, unsigned char cmf,
                                 unsigned char flags) {
  stream[0] = cmf;
  flags &= 0xe0;
  flags |= static_cast<unsigned char>(31 - (cmf * 256u + flags) % 31) % 31;
  stream[1] = flags;
  return stream;
}

// The content compressed as `codec` does it.
inline Bytes compressed(Codec codec, const Bytes& content) {
  return codec == Codec::Deflate ? deflate_stream(content)
                                 : zstd_frame(content);
}

// A block of `frame` (a zstd frame, or for Codec::Deflate a zlib stream),
// said to decode to `installed` bytes.
inline void raw_block(PayloadWriter& payload, const Bytes& frame,
                      uint64_t installed, Codec kind = Codec::Zstd) {
  InstallRecord record = make_record(RecordKind::File, "VELK0001.BLK", 0x21,
                                     0, static_cast<uint32_t>(frame.size()));
  MemberCheck check;
  check.add(frame);
  CodecValue codec;
  codec.codec = static_cast<uint8_t>(kind);
  codec.block = true;
  codec.installed = installed;
  codec.check = check.finish(record);
  payload.codec(codec);
  payload.record(record);
  payload.data(frame);
}

// Writes a member with its Codec: stored, with its check.
inline void checked_member(PayloadWriter& writer, const std::string& name,
                           const Bytes& data) {
  MemberCheck check;
  check.add(data);
  CodecValue codec;
  codec.installed = data.size();
  codec.check = check.finish(make_record(RecordKind::File, name, 0x21, 0,
                                         static_cast<uint32_t>(data.size())));
  writer.codec(codec);
  writer.file(name, 0x21, 0, data);
}

}  // namespace velk::test
