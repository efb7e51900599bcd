#include "payload/block_writer.h"

#include <stdio.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "payload/deflate_decoder.h"
#include "payload/extension.h"
#include "payload/x86_filter.h"
#include "payload/zstd_decoder.h"

namespace velk {

// Compresses a stream fed in pieces, sending what it makes to a sink.
class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  virtual bool add(std::span<const unsigned char> bytes) = 0;
  virtual bool end() = 0;
};

namespace {

// zstd's streaming compressor.
class ZstdEncoder final : public StreamEncoder {
 public:
  ZstdEncoder(int level, uint64_t content_size, PayloadWriter::Sink out)
      : context_(ZSTD_createCCtx()), out_(std::move(out)),
        buffer_(ZSTD_CStreamOutSize()) {
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, kMaxWindowLog);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1);
    // Known in advance, the size goes into the frame, and zstd sizes its
    // tables (and the window) to it.
    ZSTD_CCtx_setPledgedSrcSize(context_, content_size);
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(context_); }
  ZstdEncoder(const ZstdEncoder&) = delete;
  ZstdEncoder& operator=(const ZstdEncoder&) = delete;

  bool add(std::span<const unsigned char> bytes) override {
    return run(bytes, ZSTD_e_continue);
  }
  bool end() override { return run({}, ZSTD_e_end); }

 private:
  bool run(std::span<const unsigned char> bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in = {bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer out = {buffer_.data(), buffer_.size(), 0};
      size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
      if (ZSTD_isError(left)) return false;
      if (out.pos > 0 && !out_({buffer_.data(), out.pos})) return false;
      bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return true;
    }
  }

  ZSTD_CCtx* context_;
  PayloadWriter::Sink out_;
  std::vector<unsigned char> buffer_;
};

// zlib's deflate, making one zlib stream: its two-byte header, the deflate
// data with a 32 KiB window, and the content's Adler-32.
class DeflateEncoder final : public StreamEncoder {
 public:
  DeflateEncoder(int level, PayloadWriter::Sink out)
      : out_(std::move(out)), buffer_(256 * 1024) {
    // The most memory for the match finder (memLevel 9) costs the
    // compressor a few hundred KiB and the installer nothing.
    usable_ = deflateInit2(&stream_, level, Z_DEFLATED, kDeflateWindowLog, 9,
                           Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateEncoder() override {
    if (usable_) deflateEnd(&stream_);
  }
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;

  bool add(std::span<const unsigned char> bytes) override {
    return run(bytes, Z_NO_FLUSH);
  }
  bool end() override { return run({}, Z_FINISH); }

 private:
  bool run(std::span<const unsigned char> bytes, int flush) {
    if (!usable_) return false;
    // zlib counts in unsigned int: a larger piece goes in parts.
    size_t at = 0;
    do {
      size_t part = std::min<size_t>(bytes.size() - at, size_t{1} << 30);
      stream_.next_in = const_cast<unsigned char*>(bytes.data() + at);
      stream_.avail_in = static_cast<unsigned>(part);
      at += part;
      int mode = at == bytes.size() ? flush : Z_NO_FLUSH;
      for (;;) {
        stream_.next_out = buffer_.data();
        stream_.avail_out = static_cast<unsigned>(buffer_.size());
        int result = deflate(&stream_, mode);
        if (result == Z_STREAM_ERROR) return false;
        size_t made = buffer_.size() - stream_.avail_out;
        if (made > 0 && !out_({buffer_.data(), made})) return false;
        // Done when the stream has ended, or when all input is taken and
        // deflate had room to spare.
        if (mode == Z_FINISH ? result == Z_STREAM_END
                             : stream_.avail_out != 0)
          break;
      }
    } while (at < bytes.size());
    return true;
  }

  z_stream stream_{};
  bool usable_ = false;
  PayloadWriter::Sink out_;
  std::vector<unsigned char> buffer_;
};

std::unique_ptr<StreamEncoder> make_encoder(Codec codec, int level,
                                            uint64_t content_size,
                                            PayloadWriter::Sink out) {
  if (codec == Codec::Deflate)
    return std::make_unique<DeflateEncoder>(codec_level(codec, level),
                                            std::move(out));
  return std::make_unique<ZstdEncoder>(level, content_size, std::move(out));
}

// The level of the trials. zstd's fastest level says wrongly whether the
// x86 filter pays off on a few programs; its level 3 still takes a
// fraction of the time of the levels that build installers. Deflate's
// trials run at its fastest level.
int trial_level(Codec codec) { return codec == Codec::Deflate ? 1 : 3; }

// Passes a stream on through the x86 filter: the last bytes wait until the
// filter has seen the bytes after them.
class X86Encoder {
 public:
  // `stream_size`: the size of the whole stream, or UINT64_MAX when it is
  // known only at the end.
  X86Encoder(uint64_t stream_size, PayloadWriter::Sink out)
      : stream_size_(stream_size), out_(std::move(out)) {}

  bool add(std::span<const unsigned char> bytes) {
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    return pass_on(stream_size_);
  }
  bool end() { return pass_on(position_ + waiting_.size()); }

 private:
  bool pass_on(uint64_t stream_size) {
    size_t done = x86_filter(waiting_.data(), 0, waiting_.size(), position_,
                             stream_size, X86Direction::Encode);
    bool kept = done == 0 || out_({waiting_.data(), done});
    waiting_.erase(waiting_.begin(), waiting_.begin() + done);
    position_ += done;
    return kept;
  }

  uint64_t stream_size_;
  PayloadWriter::Sink out_;
  std::vector<unsigned char> waiting_;
  uint64_t position_ = 0;
};

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using TempFile = std::unique_ptr<FILE, FileCloser>;

// The frame, hashed and counted as it is made, waits in a temporary file:
// the block's records, which come first, need its size and check.
struct Frame {
  TempFile file{tmpfile()};
  MemberCheck check;
  uint64_t size = 0;

  bool keep(std::span<const unsigned char> bytes) {
    check.add(bytes);
    size += bytes.size();
    return fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  }
};

bool copy_frame(FILE* file, PayloadWriter& payload) {
  if (fflush(file) != 0 || fseek(file, 0, SEEK_SET) != 0) return false;
  std::vector<unsigned char> buffer(256 * 1024);
  for (;;) {
    size_t got = fread(buffer.data(), 1, buffer.size(), file);
    if (got > 0 && !payload.data({buffer.data(), got})) return false;
    if (got < buffer.size()) return ferror(file) == 0;
  }
}

}  // namespace

int codec_level(Codec codec, int level) {
  if (codec == Codec::Deflate) return std::min(level, kMaxDeflateLevel);
  return level;
}

ShrinkTrial::ShrinkTrial(Codec codec)
    : encoder_(make_encoder(codec, trial_level(codec),
                            ZSTD_CONTENTSIZE_UNKNOWN,
                            [this](std::span<const unsigned char> bytes) {
                              out_ += bytes.size();
                              return true;
                            })) {}

ShrinkTrial::~ShrinkTrial() = default;

bool ShrinkTrial::add(std::span<const unsigned char> bytes) {
  in_ += bytes.size();
  failed_ = failed_ || !encoder_->add(bytes);
  return !failed_;
}

bool ShrinkTrial::shrinks() {
  failed_ = failed_ || !encoder_->end();
  return !failed_ && out_ < in_;
}

bool plan_block(Codec codec, const BlockContent& content, BlockPlan* plan) {
  // Two trials: as it is, and through the x86 filter.
  ShrinkTrial plain(codec);
  ShrinkTrial filtered(codec);
  X86Encoder filter(UINT64_MAX, [&](std::span<const unsigned char> bytes) {
    return filtered.add(bytes);
  });
  PayloadWriter first([&](std::span<const unsigned char> bytes) {
    return plain.add(bytes) && filter.add(bytes);
  }, 0);
  if (!content(first)) return false;
  plan->checks = first.member_checks();
  // The BlockChecks that goes first adds its records; its checks do not
  // shrink.
  uint64_t checks_size =
      extension_record_count(plan->checks.size() * kCheckSize) * kRecordSize;
  plan->installed = checks_size + first.offset();
  for (uint32_t check : plan->checks) {
    unsigned char bytes[kCheckSize];
    write_le32(check, bytes);
    plain.add(bytes);
    filtered.add(bytes);
  }
  filter.end();
  bool plain_shrinks = plain.shrinks();
  bool filtered_shrinks = filtered.shrinks();
  // The filter goes in only when it gains at least 1%.
  plan->x86 = filtered_shrinks && filtered.size() * 100 < plain.size() * 99;
  plan->shrinks = plain_shrinks || plan->x86;
  plan->trial_size = plan->x86 ? filtered.size() : plain.size();
  return true;
}

BlockResult write_block(PayloadWriter& payload, std::string_view alias,
                        uint16_t date, uint16_t time,
                        const Compression& compression,
                        const BlockContent& content) {
  BlockPlan plan;
  if (!plan_block(compression.codec, content, &plan))
    return BlockResult::ContentFailed;
  if (!plan.shrinks) return BlockResult::NotSmaller;
  return write_planned_block(payload, alias, date, time, compression, plan,
                             content);
}

BlockResult write_planned_block(PayloadWriter& payload, std::string_view alias,
                                uint16_t date, uint16_t time,
                                const Compression& compression,
                                const BlockPlan& plan,
                                const BlockContent& content) {
  const std::vector<uint32_t>& checks = plan.checks;
  uint64_t installed = plan.installed;
  Frame frame;
  if (frame.file == nullptr) return BlockResult::Unwritable;
  std::unique_ptr<StreamEncoder> encoder = make_encoder(
      compression.codec, compression.level, installed,
      [&](std::span<const unsigned char> bytes) { return frame.keep(bytes); });
  X86Encoder filter(installed, [&](std::span<const unsigned char> bytes) {
    return encoder->add(bytes);
  });
  bool kept = true;
  uint64_t fed = 0;
  PayloadWriter second([&](std::span<const unsigned char> bytes) {
    fed += bytes.size();
    // More than the first pass made: zstd would refuse it, having been
    // told the size.
    kept = kept && fed <= installed &&
           (plan.x86 ? filter.add(bytes) : encoder->add(bytes));
    return kept;
  }, 0);
  bool written = second.block_checks(checks) && content(second);
  if (fed > installed) return BlockResult::Changed;
  if (!written)
    return kept ? BlockResult::ContentFailed : BlockResult::Unwritable;
  if (second.offset() != installed || second.member_checks() != checks)
    return BlockResult::Changed;
  if (!kept || (plan.x86 && !filter.end()) || !encoder->end())
    return BlockResult::Unwritable;

  InstallRecord record = make_record(RecordKind::File, alias, date, time,
                                     static_cast<uint32_t>(frame.size));
  CodecValue codec;
  codec.codec = static_cast<uint8_t>(compression.codec);
  codec.block = true;
  codec.x86 = plan.x86;
  codec.installed = installed;
  codec.check = frame.check.finish(record);
  if (!payload.codec(codec) || !payload.record(record) ||
      !copy_frame(frame.file.get(), payload))
    return BlockResult::Unwritable;
  return BlockResult::Written;
}

}  // namespace velk
