// The hash that checks members, and a solid block's decoded content read
// through the zstd decoder and zlib's inflate: in pieces, with gaps, and
// every way its frame or stream can fail to match the block it stands for.
#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "payload/block_source.h"
#include "payload/deflate_decoder.h"
#include "payload/x86_filter.h"
#include "payload/xxhash64.h"
#include "payload/zstd_decoder.h"
#include "tests/support/block_image.h"
#include "payload/bytes_source.h"

namespace velk {
namespace {

using Bytes = std::vector<unsigned char>;

// Text-like bytes that compress, different for each seed.
Bytes words(size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"install ", "velk ", "record ",
                                       "member ", "block\n", "zstd "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const char* word = kWords[random() % 6];
    out.insert(out.end(), word, word + strlen(word));
    if (random() % 7 == 0) out.push_back(static_cast<unsigned char>(random()));
  }
  out.resize(size);
  return out;
}

// A frame of `content`. Fed in two calls, so that zstd does not learn the
// size first and shrink the window to it: the frame asks for 2^window_log.
Bytes compress(const Bytes& content, int window_log = 20) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  Bytes out(ZSTD_compressBound(content.size()) + 64);
  ZSTD_outBuffer output = {out.data(), out.size(), 0};
  ZSTD_inBuffer input = {content.data(), content.size(), 0};
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  EXPECT_EQ(0u, left);
  out.resize(output.pos);
  return out;
}

TEST(Xxh64Test, KnownValues) {
  EXPECT_EQ(0xEF46DB3751D8E999ull, xxh64("", 0));
  EXPECT_EQ(0xD24EC4F1A98C6E5Bull, xxh64("a", 1));
  EXPECT_EQ(0x44BC2CF5AD770999ull, xxh64("abc", 3));
}

// zstd ends a frame with the low 32 bits of XXH64 of its content: the same
// hash, computed by someone else, over lengths that use every path.
TEST(Xxh64Test, MatchesTheChecksumOfZstdFrames) {
  for (size_t size : {1, 3, 4, 7, 8, 31, 32, 33, 63, 64, 100, 4097}) {
    Bytes content = words(size, static_cast<unsigned>(size));
    Bytes frame = compress(content);
    uint32_t frame_check = static_cast<uint32_t>(frame[frame.size() - 4]) |
                           frame[frame.size() - 3] << 8 |
                           frame[frame.size() - 2] << 16 |
                           static_cast<uint32_t>(frame[frame.size() - 1]) << 24;
    EXPECT_EQ(frame_check, static_cast<uint32_t>(
                               xxh64(content.data(), content.size())))
        << size << " bytes";
  }
}

TEST(Xxh64Test, PiecesOfAnySizeHashAsTheWhole) {
  Bytes content = words(1000);
  for (size_t piece : {1, 5, 31, 32, 33, 999}) {
    Xxh64 hash;
    for (size_t at = 0; at < content.size(); at += piece)
      hash.update(content.data() + at,
                  std::min(piece, content.size() - at));
    EXPECT_EQ(xxh64(content.data(), content.size()), hash.digest())
        << "pieces of " << piece;
  }
}

// Code-like bytes: many CALLs and JMPs, near and far targets, and opcode
// bytes where no instruction is.
Bytes code(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (unsigned char& byte : out) {
    unsigned pick = random() % 10;
    byte = pick < 3   ? 0xE8
           : pick < 4 ? 0xE9
           : pick < 6 ? (random() % 2 ? 0x00 : 0xFF)
                      : static_cast<unsigned char>(random());
  }
  return out;
}

TEST(X86FilterTest, MakesNearTargetsAbsoluteAndBack) {
  struct Case {
    Bytes plain, filtered;
  };
  const Case cases[] = {
      // A call to the next instruction, at position 0: 0 + 5.
      {{0xE8, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90},
       {0xE8, 5, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90}},
      // A jump back to itself: -5 + 5.
      {{0xE9, 0xFB, 0xFF, 0xFF, 0xFF, 0x90, 0x90, 0x90, 0x90, 0x90},
       {0xE9, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90}},
      // A far target (top byte 0x12) stays as it is.
      {{0xE8, 1, 2, 3, 0x12, 0x90, 0x90, 0x90, 0x90, 0x90},
       {0xE8, 1, 2, 3, 0x12, 0x90, 0x90, 0x90, 0x90, 0x90}},
      // Within 4 bytes of the stream's end nothing is converted.
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, 0, 0, 0},
       {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, 0, 0, 0}},
      // The bytes after an opcode are its target, even when it is far:
      // the E8 among them is not an opcode.
      {{0xE8, 0xE8, 0, 0, 0x12, 0, 0x90, 0x90, 0x90, 0x90},
       {0xE8, 0xE8, 0, 0, 0x12, 0, 0x90, 0x90, 0x90, 0x90}},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.plain;
    x86_filter(bytes.data(), 0, bytes.size(), 0, bytes.size(),
               X86Direction::Encode);
    EXPECT_EQ(c.filtered, bytes);
    x86_filter(bytes.data(), 0, bytes.size(), 0, bytes.size(),
               X86Direction::Decode);
    EXPECT_EQ(c.plain, bytes);
  }
}

TEST(X86FilterTest, DecodingUndoesEncodingWhateverTheBytes) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Bytes plain = code(5000, seed);
    Bytes bytes = plain;
    x86_filter(bytes.data(), 0, bytes.size(), 1000, 6000,
               X86Direction::Encode);
    EXPECT_NE(plain, bytes);
    x86_filter(bytes.data(), 0, bytes.size(), 1000, 6000,
               X86Direction::Decode);
    EXPECT_EQ(plain, bytes) << seed;
  }
}

TEST(ZstdDecoderTest, WorkspaceHoldsTheLargestWindowAllowed) {
  EXPECT_LE(zstd_workspace_needed(), kZstdWorkspaceSize);
}

// A frame behind a few bytes of "installer", read as a block.
struct Block {
  Bytes file;
  int64_t offset = 7;
  uint32_t stored = 0;
  uint64_t installed = 0;

  Block(const Bytes& frame, uint64_t installed_size) {
    file.assign(static_cast<size_t>(offset), 'S');
    file.insert(file.end(), frame.begin(), frame.end());
    file.insert(file.end(), {'T', 'T', 'T', 'T'});
    stored = static_cast<uint32_t>(frame.size());
    installed = installed_size;
  }
};

class BlockSourceTest : public ::testing::Test {
 protected:
  BlockSourceTest() : workspace_(kZstdWorkspaceSize),
                      decoder_(workspace_.data(), workspace_.size()),
                      deflate_workspace_(kDeflateWorkspaceSize),
                      deflate_(deflate_workspace_.data(),
                               deflate_workspace_.size()) {}

  // Small buffers, so that every read crosses many refills.
  void open(const Block& block, Codec codec = Codec::Zstd) {
    block_ = std::make_unique<Block>(block);
    archive_ = std::make_unique<BytesSource>(block_->file);
    source_ = std::make_unique<BlockSource>(input_, sizeof input_, scratch_,
                                            sizeof scratch_, stage_,
                                            sizeof stage_);
    Decoder& decoder = codec == Codec::Deflate
                           ? static_cast<Decoder&>(deflate_)
                           : decoder_;
    source_->start(*archive_, decoder, block.offset, block.stored,
                   block.installed);
  }

  Bytes workspace_;
  ZstdDecoder decoder_;
  Bytes deflate_workspace_;
  DeflateDecoder deflate_;
  unsigned char input_[1000];
  unsigned char scratch_[300];
  unsigned char stage_[64];
  std::unique_ptr<Block> block_;
  std::unique_ptr<BytesSource> archive_;
  std::unique_ptr<BlockSource> source_;
};

TEST_F(BlockSourceTest, ReadsPiecesAndPassesOverGaps) {
  Bytes content = words(200000);
  Block block(compress(content), content.size());
  open(block);
  Bytes got(5000);
  // Read 26 bytes, skip to 5000, read 5000, skip to the end's last bytes.
  ASSERT_EQ(26, source_->source_read_at(0, got.data(), 26));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 26, content.begin()));
  ASSERT_EQ(5000, source_->source_read_at(5000, got.data(), 5000));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 5000));
  int64_t position = source_->input_position();
  EXPECT_GT(position, block.offset);
  ASSERT_EQ(10, source_->source_read_at(199990, got.data(), 100));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, content.end() - 10));
  EXPECT_GE(source_->input_position(), position);
  EXPECT_EQ(0, source_->source_read_at(200000, got.data(), 1));
  EXPECT_TRUE(source_->finish());
  EXPECT_EQ(block.offset + block.stored, source_->input_position());
}

// A filtered block read through a 64-byte stage, in pieces that split
// instructions: the filter's waiting bytes carry from one piece to the
// next.
TEST_F(BlockSourceTest, UndoesTheX86FilterAcrossItsPieces) {
  Bytes content = code(50000, 3);
  Bytes filtered = content;
  x86_filter(filtered.data(), 0, filtered.size(), 0, filtered.size(),
             X86Direction::Encode);
  Block block(compress(filtered), content.size());
  block_ = std::make_unique<Block>(block);
  archive_ = std::make_unique<BytesSource>(block_->file);
  source_ = std::make_unique<BlockSource>(input_, sizeof input_, scratch_,
                                          sizeof scratch_, stage_,
                                          sizeof stage_);
  source_->start(*archive_, decoder_, block.offset, block.stored,
                 block.installed, true, true);
  Bytes got;
  size_t at = 0;
  for (size_t piece : {1, 3, 26, 7, 12574, 2, 999}) {
    Bytes part(piece);
    if (at == 30000) at = 31000;  // a gap, passed over through the stage
    long read = source_->source_read_at(static_cast<int64_t>(at),
                                        part.data(), part.size());
    ASSERT_EQ(static_cast<long>(piece), read);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin() + at))
        << "at " << at;
    at += piece;
    if (piece == 999) at = 30000;
  }
  Bytes rest(content.size() - at);
  ASSERT_EQ(static_cast<long>(rest.size()),
            source_->source_read_at(static_cast<int64_t>(at), rest.data(),
                                    rest.size()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), content.begin() + at));
  EXPECT_TRUE(source_->finish());
}

TEST_F(BlockSourceTest, AReadBeforeWhatWasReadFails) {
  Bytes content = words(3000);
  open(Block(compress(content), content.size()));
  unsigned char byte;
  ASSERT_EQ(1, source_->source_read_at(2000, &byte, 1));
  EXPECT_EQ(-1, source_->source_read_at(1000, &byte, 1));
  EXPECT_EQ(BlockFault::Backwards, source_->fault());
}

// A sound frame (or zlib stream) spoilt in the ways a block's data can be.
struct Spoilt {
  Bytes flipped;         // a byte in its middle
  Bytes wrong_checksum;  // its last byte, the checksum's
  Bytes cut;             // its last 100 bytes gone
  Bytes trailing;        // a byte after it
  Bytes doubled;         // a second one after it
};

Spoilt spoil(const Bytes& frame) {
  Spoilt s{frame, frame, Bytes(frame.begin(), frame.end() - 100), frame,
           frame};
  s.flipped[frame.size() / 2] ^= 0x20;
  s.wrong_checksum.back() ^= 1;
  s.trailing.push_back(0);
  s.doubled.insert(s.doubled.end(), frame.begin(), frame.end());
  return s;
}

// Every way a block's frame can differ from what its record says.
TEST_F(BlockSourceTest, FramesThatDoNotMatchTheirBlockAreFound) {
  Bytes content = words(100000);
  Bytes frame = compress(content);
  struct Case {
    const char* what;
    Bytes frame;
    uint64_t installed;
    BlockFault fault;
  };
  Spoilt s = spoil(frame);
  Bytes not_zstd = words(5000);
  const Case cases[] = {
      {"a flipped byte", s.flipped, content.size(), BlockFault::Undecodable},
      {"a wrong checksum", s.wrong_checksum, content.size(),
       BlockFault::Undecodable},
      {"a cut frame", s.cut, content.size(), BlockFault::Truncated},
      {"a byte after the frame", s.trailing, content.size(),
       BlockFault::BytesAfterFrame},
      {"a second frame", s.doubled, content.size(),
       BlockFault::BytesAfterFrame},
      {"a frame longer than the block", frame, content.size() - 1,
       BlockFault::RunsOver},
      {"a frame shorter than the block", frame, content.size() + 1,
       BlockFault::EndsEarly},
      {"not a frame at all", not_zstd, 5000, BlockFault::Undecodable},
      {"a window over 8 MiB", compress(content, 24), content.size(),
       BlockFault::Undecodable},
  };
  for (const Case& c : cases) {
    open(Block(c.frame, c.installed));
    Bytes got(content.size());
    long read = source_->source_read_at(0, got.data(), got.size());
    bool finished = read >= 0 && source_->finish();
    EXPECT_FALSE(finished) << c.what;
    EXPECT_EQ(c.fault, source_->fault()) << c.what;
  }
}

TEST_F(BlockSourceTest, DecoderFaultsSayWhatIsWrong) {
  Bytes content = words(100000);
  Bytes frame = compress(content);
  frame.back() ^= 1;
  open(Block(frame, content.size()));
  Bytes got(content.size());
  source_->source_read_at(0, got.data(), got.size());
  source_->finish();
  EXPECT_EQ(DecodeFault::ChecksumWrong, source_->decode_fault());

  open(Block(compress(content, 24), content.size()));
  source_->source_read_at(0, got.data(), got.size());
  EXPECT_EQ(DecodeFault::WindowTooLarge, source_->decode_fault());
}

// zlib streams, as the Windows decoder stub reads them: in pieces, with
// gaps, and every way a stream can fail to match its block.
TEST_F(BlockSourceTest, ReadsDeflateStreamsInPieces) {
  Bytes content = words(200000, 5);
  Block block(test::deflate_stream(content), content.size());
  open(block, Codec::Deflate);
  Bytes got(5000);
  ASSERT_EQ(26, source_->source_read_at(0, got.data(), 26));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 26, content.begin()));
  ASSERT_EQ(5000, source_->source_read_at(70000, got.data(), 5000));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 70000));
  ASSERT_EQ(10, source_->source_read_at(199990, got.data(), 100));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, content.end() - 10));
  EXPECT_TRUE(source_->finish());
  EXPECT_EQ(block.offset + block.stored, source_->input_position());
}

TEST_F(BlockSourceTest, DeflateStreamsThatDoNotMatchTheirBlockAreFound) {
  Bytes content = words(100000, 6);
  Bytes stream = test::deflate_stream(content);
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t installed;
    BlockFault fault;
    DecodeFault decode_fault;
  };
  Spoilt s = spoil(stream);
  // A header that asks for a preset dictionary (FDICT), and one that asks
  // for a 64 KiB window; both check out as headers.
  Bytes dictionary = {0x78, 0xBB, 1, 2, 3, 4};
  dictionary.insert(dictionary.end(), stream.begin() + 2, stream.end());
  Bytes wide = stream;
  wide[0] = 0x88;
  wide[1] = 0x1C;
  const Case cases[] = {
      // Still deflate data, that decodes to other bytes: the Adler-32
      // finds it.
      {"a flipped byte", s.flipped, content.size(), BlockFault::Undecodable,
       DecodeFault::ChecksumWrong},
      {"a wrong checksum", s.wrong_checksum, content.size(),
       BlockFault::Undecodable, DecodeFault::ChecksumWrong},
      {"a cut stream", s.cut, content.size(), BlockFault::Truncated,
       DecodeFault::None},
      {"a byte after the stream", s.trailing, content.size(),
       BlockFault::BytesAfterFrame, DecodeFault::None},
      {"a second stream", s.doubled, content.size(),
       BlockFault::BytesAfterFrame, DecodeFault::None},
      {"a stream longer than the block", stream, content.size() - 1,
       BlockFault::RunsOver, DecodeFault::None},
      {"a stream shorter than the block", stream, content.size() + 1,
       BlockFault::EndsEarly, DecodeFault::None},
      {"not a stream at all", words(5000), 5000, BlockFault::Undecodable,
       DecodeFault::Corrupt},
      {"a zstd frame", compress(content), content.size(),
       BlockFault::Undecodable, DecodeFault::Corrupt},
      {"a preset dictionary", dictionary, content.size(),
       BlockFault::Undecodable, DecodeFault::Corrupt},
      {"a window over 32 KiB", wide, content.size(), BlockFault::Undecodable,
       DecodeFault::Corrupt},
  };
  for (const Case& c : cases) {
    open(Block(c.stream, c.installed), Codec::Deflate);
    Bytes got(content.size());
    long read = source_->source_read_at(0, got.data(), got.size());
    bool finished = read >= 0 && source_->finish();
    EXPECT_FALSE(finished) << c.what;
    EXPECT_EQ(c.fault, source_->fault()) << c.what;
    EXPECT_EQ(c.decode_fault, source_->decode_fault()) << c.what;
  }
}

// Without the check of its Adler-32 a damaged stream decodes on, so that
// the members' own checks can say which of them are damaged.
TEST_F(BlockSourceTest, ADeflateStreamsChecksumIsLeftOutWhenAsked) {
  Bytes content = words(50000, 8);
  Bytes stream = test::deflate_stream(content);
  stream.back() ^= 1;
  Block block(stream, content.size());
  block_ = std::make_unique<Block>(block);
  archive_ = std::make_unique<BytesSource>(block_->file);
  source_ = std::make_unique<BlockSource>(input_, sizeof input_, scratch_,
                                          sizeof scratch_, stage_,
                                          sizeof stage_);
  source_->start(*archive_, deflate_, block.offset, block.stored,
                 block.installed, false);
  Bytes got(content.size());
  ASSERT_EQ(static_cast<long>(got.size()),
            source_->source_read_at(0, got.data(), got.size()));
  EXPECT_EQ(content, got);
  EXPECT_TRUE(source_->finish());
}

// zlib gets its state and window from the workspace, and from nowhere
// else: a workspace too small for the window makes the decoder unusable,
// never a larger one.
TEST(DeflateDecoderTest, ZlibLivesInItsWorkspace) {
  Bytes content = words(300000, 9);
  Bytes stream = test::deflate_stream(content);
  for (size_t size : {kDeflateWorkspaceSize, size_t{16} << 10, size_t{1000}}) {
    SCOPED_TRACE(size);
    Bytes workspace(size);
    DeflateDecoder decoder(workspace.data(), workspace.size());
    bool ready = decoder.decoder_reset(true);
    Bytes out(content.size());
    DecodeSpan in = {stream.data(), stream.size(), 0};
    size_t made = 0;
    DecodeStep step = DecodeStep::Going;
    // Small pieces of output: zlib keeps the window for the next ones.
    while (ready && step == DecodeStep::Going) {
      DecodeSpan to = {out.data() + made,
                       std::min<size_t>(4096, out.size() - made), 0};
      size_t taken = in.used;
      step = decoder.decode(&in, &to);
      made += to.used;
      if (to.used == 0 && in.used == taken) break;
    }
    EXPECT_LE(decoder.workspace_used(), size);
    if (size == kDeflateWorkspaceSize) {
      EXPECT_EQ(DecodeStep::FrameEnd, step);
      EXPECT_EQ(content, out);
      // The state and the whole 32 KiB window.
      EXPECT_GT(decoder.workspace_used(), size_t{32} << 10);
      // A second stream reuses what the first was given.
      size_t used = decoder.workspace_used();
      ASSERT_TRUE(decoder.decoder_reset(true));
      DecodeSpan again_in = {stream.data(), stream.size(), 0};
      DecodeSpan again_out = {out.data(), out.size(), 0};
      EXPECT_EQ(DecodeStep::FrameEnd, decoder.decode(&again_in, &again_out));
      EXPECT_EQ(used, decoder.workspace_used());
    } else {
      EXPECT_EQ(DecodeFault::Unusable, decoder.decoder_fault());
    }
  }
}

}  // namespace
}  // namespace velk
