// velk-pack's compressed builds: what goes into solid blocks and what is
// stored, which stub goes in front, what list, verify and extract make of
// them, and the table of damage that verify names.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/block_image.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"
#include "tools/embedded_stub.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string prose(int seed, size_t size) {
  static const char* const kWords[] = {"install ", "member ", "block ",
                                       "check ",   "frame\n", "record "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % 6];
    text += static_cast<char>('a' + random() % 26);
  }
  text.resize(size);
  return text;
}

std::string noise(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, 0);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// 300 text files in 3 directories, an empty one, and 2 MiB of noise, which
// does not shrink and is stored on its own.
void make_tree(const fs::path& root) {
  for (int d = 0; d < 3; ++d) {
    fs::path sub = root / ("part-" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 100; ++f)
      test::write_file(sub / ("page-" + std::to_string(f) + ".txt"),
                       prose(d * 100 + f, 3000));
  }
  test::write_file(root / "empty.txt", "");
  test::write_file(root / "noise.bin", noise(2 << 20));
}

bool starts_with(const std::string& bytes, std::span<const unsigned char> stub) {
  return bytes.size() >= stub.size() &&
         std::equal(stub.begin(), stub.end(),
                    reinterpret_cast<const unsigned char*>(bytes.data()));
}

int install(const fs::path& setup, const fs::path& target) {
  return test::install_without_terminal(setup, target);
}

class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_tree(dir / "src");
    setup = (dir / "setup").string();
  }
  // verify refuses the installer and names `named`; the installer's run in
  // a fresh directory ends as it returns.
  int refused(const std::string& what, const char* named) {
    test::PackResult verified = test::run_pack({"verify", setup});
    EXPECT_EQ(1, verified.status) << what;
    EXPECT_NE(std::string::npos, verified.err.find(named))
        << what << ": " << verified.err;
    fs::remove_all(dir / "target");
    return install(setup, dir / "target");
  }

  // Writes `good` to the installer with a byte of it changed.
  void damage(const std::string& good, size_t at) {
    std::string bytes = good;
    bytes[at] ^= 0x04;
    test::write_file(setup, bytes);
  }

  test::PackResult build(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"build", "--from",
                                     (dir / "src").string(), "-o", setup};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_pack(args);
  }

  TempDir dir;
  std::string setup;
};

TEST_F(CompressTest, BuildsBlocksBehindTheDecoderStubAndInstallsThem) {
  test::PackResult built = build({"--level", "3"});
  ASSERT_EQ(0, built.status) << built.err;
  std::string bytes = test::read_file(setup);
  EXPECT_TRUE(starts_with(bytes, pack::embedded_decoder_stub()));
  // The text shrinks to a fraction; the noise is stored as it is.
  EXPECT_LT(bytes.size(), pack::embedded_decoder_stub().size() + (2 << 20) +
                              300 * 3000 / 3);

  ASSERT_EQ(0, install(setup, dir / "installed"));
  fs::remove(dir / "installed" / "SETUP");
  EXPECT_EQ(test::capture_tree(dir / "src"),
            test::capture_tree(dir / "installed"));
  ASSERT_EQ(0, test::run_pack({"extract", setup, (dir / "out").string()})
                   .status);
  EXPECT_EQ(test::capture_tree(dir / "src"), test::capture_tree(dir / "out"));
}

TEST_F(CompressTest, ListShowsInstalledAndStoredSizes) {
  ASSERT_EQ(0, build({"--level", "3"}).status);
  test::PackResult listed = test::run_pack({"list", setup});
  ASSERT_EQ(0, listed.status) << listed.err;
  const std::string& out = listed.out;
  // The block: its content's size, its compressed size, its codec.
  size_t block = out.find("  Block      VELK0002.BLK      1980-01-01 00:00:00");
  ASSERT_NE(std::string::npos, block) << out;
  std::string line = out.substr(block, out.find('\n', block) - block);
  std::istringstream words(line.substr(line.find(":00:00") + 6));
  uint64_t content = 0, compressed = 0;
  std::string codec;
  words >> content >> compressed >> codec;
  EXPECT_GT(content, 300u * 3000);
  EXPECT_LT(compressed, content / 2);
  EXPECT_EQ("zstd", codec);
  // A member of it: its own offset in the content, its size.
  EXPECT_NE(std::string::npos,
            out.find("  +1768  File       page-0.txt        ")) << out;
  EXPECT_NE(std::string::npos, out.find("     3000\n")) << out;
  // What each takes in the file, for programs: the noise, stored, as many
  // bytes as it installs; a member of a block none of its own.
  test::PackResult json = test::run_pack({"list", "--json", setup});
  ASSERT_EQ(0, json.status) << json.err;
  EXPECT_NE(std::string::npos,
            json.out.find("\"name\": \"noise.bin\", \"time\": "))
      << json.out;
  EXPECT_NE(std::string::npos,
            json.out.find("\"size\": 2097152, \"stored\": 2097152, "
                          "\"codec\": \"stored\""))
      << json.out;
  EXPECT_NE(std::string::npos,
            json.out.find("\"name\": \"page-0.txt\""));
  EXPECT_NE(std::string::npos, json.out.find("\"size\": 3000, \"check\": "));
  EXPECT_NE(std::string::npos,
            out.find(" records, 302 files, 2997152 data bytes ("));
  EXPECT_EQ(0, test::run_pack({"verify", setup}).status);
}

TEST_F(CompressTest, StoreWritesTheOriginalFormat) {
  ASSERT_EQ(0, build({"--store"}).status);
  std::string bytes = test::read_file(setup);
  EXPECT_TRUE(starts_with(bytes, pack::embedded_stub()));
  test::PackResult listed = test::run_pack({"list", setup});
  EXPECT_EQ(std::string::npos, listed.out.find("Block"));
  EXPECT_NE(std::string::npos, listed.out.find("data bytes, "));
  EXPECT_EQ(std::string::npos, listed.out.find("stored in"));
}

TEST_F(CompressTest, APackageThatHardlyShrinksKeepsTheSmallStubAndItsChecks) {
  fs::remove_all(dir / "src");
  fs::create_directories(dir / "src");
  test::write_file(dir / "src" / "a.txt", prose(1, 5000));
  test::write_file(dir / "src" / "noise.bin", noise(100000));
  ASSERT_EQ(0, build().status);
  std::string bytes = test::read_file(setup);
  // What a block would save does not pay for the decoder.
  EXPECT_TRUE(starts_with(bytes, pack::embedded_stub()));
  test::PackResult listed = test::run_pack({"list", setup});
  EXPECT_EQ(std::string::npos, listed.out.find("Block"));
  EXPECT_NE(std::string::npos, listed.out.find("   5000\n")) << listed.out;
  ASSERT_EQ(0, install(setup, dir / "installed"));
  fs::remove(dir / "installed" / "SETUP");
  EXPECT_EQ(test::capture_tree(dir / "src"),
            test::capture_tree(dir / "installed"));
}

TEST_F(CompressTest, AHigherLevelMakesNoLargerInstaller) {
  ASSERT_EQ(0, build({"--level", "1"}).status);
  uintmax_t fast = fs::file_size(setup);
  ASSERT_EQ(0, build({"--level", "19"}).status);
  EXPECT_LE(fs::file_size(setup), fast);
}

// Programs go through the x86 branch filter before zstd, and come back as
// they were.
TEST_F(CompressTest, ProgramsGoThroughTheX86Filter) {
  fs::remove_all(dir / "src");
  fs::create_directories(dir / "src" / "bin");
  for (const char* program : {"/bin/ls", "/bin/cp", "/bin/mv", "/bin/tar"})
    fs::copy_file(program, dir / "src" / "bin" / fs::path(program).filename());
  ASSERT_EQ(0, build({"--level", "3"}).status);
  test::PackResult listed = test::run_pack({"list", setup});
  EXPECT_NE(std::string::npos, listed.out.find("  zstd x86\n")) << listed.out;
  ASSERT_EQ(0, install(setup, dir / "installed"));
  fs::remove(dir / "installed" / "SETUP");
  EXPECT_EQ(test::capture_tree(dir / "src"),
            test::capture_tree(dir / "installed"));
  EXPECT_EQ(0, test::run_pack({"verify", setup}).status);
}

// A byte changed in each part of a compressed installer.
struct Damage {
  std::string what;
  size_t at;
  const char* named;  // in what verify says
  // What the installer ends with: 2 before a file is written; a member
  // stored as it is is checked as it is copied, and fails (1).
  int status;
};

// Where to damage the installer `setup` built from make_tree() behind a
// stub of `stub` bytes, and what verify must name.
std::vector<Damage> damage_table(const std::string& setup, size_t stub) {
  std::string good = test::read_file(setup);
  size_t noise_at = good.find(noise(64));
  EXPECT_NE(std::string::npos, noise_at);
  // The compressed data of the last block, 52 bytes after its Codec record.
  std::string listed = test::run_pack({"list", setup}).out;
  size_t line = listed.rfind("  Block ");
  EXPECT_NE(std::string::npos, line);
  size_t line_start = listed.rfind('\n', line) + 1;
  size_t last_frame =
      std::stoul(listed.substr(line_start, line - line_start)) + 52;
  // A text of the program itself, which the Seal covers too.
  size_t text_at = good.find("Installation complete");
  EXPECT_LT(text_at, stub);
  return {
      {"the program's text", text_at + 3,
       "the installer's program differs from what was built", 2},
      {"the block's File record", stub + 26 + 6, "(solid block \"V", 2},
      {"the block's Codec record", stub + 20, "Codec value does not match", 2},
      {"the compressed bytes", last_frame + 3000,
       "of the solid block at offset ", 2},
      {"a stored member's data", noise_at + 100,
       "(File \"noise.bin\"): its bytes do not match their check", 2},
      {"the trailer", good.size() - 4, "the trailer at offset", 2},
      // The Seal is a header and a Continued record, whose first two bytes
      // end the program's check.
      {"the Seal", good.size() - 4 - 2 * 26 + 20, "Seal value does not match",
       2},
      {"the Seal's program check", good.size() - 4 - 26 + 9,
       "Seal value does not match", 2},
  };
}

// A byte changed in each part of a compressed installer: verify names what
// is damaged, and ends with status 1.
TEST_F(CompressTest, VerifyNamesEveryKindOfDamage) {
  ASSERT_EQ(0, build({"--level", "3"}).status);
  std::string good = test::read_file(setup);
  for (const Damage& c :
       damage_table(setup, pack::embedded_decoder_stub().size())) {
    damage(good, c.at);
    // The installer finds it too, and never ends in success.
    EXPECT_EQ(c.status, refused(c.what, c.named));
    EXPECT_TRUE(fs::exists(dir / "target" / "SETUP")) << c.what;
    if (c.status == 2) {
      EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "target"),
                                 fs::directory_iterator()))
          << c.what;
    }
  }
}

// For Windows, blocks are deflate's, behind the Windows stub that decodes
// it; list, verify and extract read them as they read zstd's.
TEST_F(CompressTest, WindowsBuildsCompressWithDeflateBehindItsStub) {
  std::span<const unsigned char> stub = pack::embedded_windows_deflate_stub();
  ASSERT_FALSE(stub.empty());
  test::PackResult built = build({"--target", "windows", "--level", "3"});
  ASSERT_EQ(0, built.status) << built.err;
  std::string bytes = test::read_file(setup);
  EXPECT_TRUE(starts_with(bytes, stub));
  EXPECT_LT(bytes.size(), stub.size() + (2 << 20) + 300 * 3000 / 3);
  test::PackResult listed = test::run_pack({"list", setup});
  ASSERT_EQ(0, listed.status) << listed.err;
  EXPECT_NE(std::string::npos, listed.out.find("  deflate\n")) << listed.out;
  EXPECT_EQ(std::string::npos, listed.out.find("  zstd"));
  EXPECT_NE(std::string::npos, listed.out.find("  2097152\n"));
  EXPECT_EQ(0, test::run_pack({"verify", setup}).status);
  ASSERT_EQ(0, test::run_pack({"extract", setup, (dir / "out").string()})
                   .status);
  EXPECT_EQ(test::capture_tree(dir / "src"), test::capture_tree(dir / "out"));

  // Deflate's best level by default, --level 1 its fastest.
  ASSERT_EQ(0, build({"--target", "windows", "--level", "1"}).status);
  uintmax_t fast = fs::file_size(setup);
  ASSERT_EQ(0, build({"--target", "windows"}).status);
  EXPECT_LE(fs::file_size(setup), fast);
}

TEST_F(CompressTest, VerifyNamesEveryKindOfDamageInDeflateBlocks) {
  ASSERT_EQ(0, build({"--target", "windows", "--level", "3"}).status);
  std::string good = test::read_file(setup);
  for (const Damage& c :
       damage_table(setup, pack::embedded_windows_deflate_stub().size())) {
    damage(good, c.at);
    test::PackResult verified = test::run_pack({"verify", setup});
    EXPECT_EQ(1, verified.status) << c.what;
    EXPECT_NE(std::string::npos, verified.err.find(c.named))
        << c.what << ": " << verified.err;
  }
}

// A zlib stream whose header shows it is no stream the decoder takes, its
// stored bytes matching their check: verify names it, extract refuses it
// before it makes DIR.
TEST_F(CompressTest, VerifyAndExtractReadEveryDeflateStreamsHeader) {
  test::Bytes content = test::block_content([](PayloadWriter& writer) {
    writer.directory(".");
    writer.file("A.TXT", 0x21, 0, test::bytes_of(prose(3, 20000)));
  });
  test::Bytes stream = test::deflate_stream(content);
  struct Case {
    const char* what;
    test::Bytes stream;
    const char* named;
  };
  const Case cases[] = {
      {"a window of 64 KiB", test::zlib_header_changed(stream, 0x88, stream[1]),
       "it needs more memory than an installer decodes with"},
      {"a preset dictionary",
       test::zlib_header_changed(stream, stream[0], stream[1] | 0x20),
       "its compressed data is damaged"},
  };
  for (const Case& c : cases) {
    test::InstallerImage image;
    test::raw_block(image.writer(), c.stream, content.size(), Codec::Deflate);
    image.writer().seal();
    image.save(setup);
    const std::vector<std::string> commands[] = {
        {"verify", setup}, {"extract", setup, (dir / "out").string()}};
    for (const std::vector<std::string>& args : commands) {
      test::PackResult run = test::run_pack(args);
      EXPECT_EQ(1, run.status) << c.what << " " << args[0];
      EXPECT_NE(std::string::npos, run.err.find(c.named))
          << c.what << " " << args[0] << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
  }
}

// Where blocks would save less than the decoder adds, each system's small
// stub goes in front.
TEST_F(CompressTest, APackageThatHardlyShrinksKeepsTheSmallWindowsStub) {
  fs::remove_all(dir / "src");
  fs::create_directories(dir / "src");
  test::write_file(dir / "src" / "a.txt", prose(1, 5000));
  test::write_file(dir / "src" / "noise.bin", noise(100000));
  ASSERT_EQ(0, build({"--target", "windows"}).status);
  EXPECT_TRUE(starts_with(test::read_file(setup),
                          pack::embedded_windows_stub()));
  EXPECT_EQ(std::string::npos,
            test::run_pack({"list", setup}).out.find("Block"));
  EXPECT_EQ(0, test::run_pack({"verify", setup}).status);
}

// The Linux decoder stub carries zstd alone: a deflate block is refused
// before anything is written, as damage, while velk-pack reads it.
TEST_F(CompressTest, TheZstdStubRefusesADeflateBlockBeforeWriting) {
  test::Bytes content = test::block_content([](PayloadWriter& writer) {
    writer.directory(".");
    writer.file("A.TXT", 0x21, 0, test::bytes_of(prose(3, 20000)));
  });
  std::vector<unsigned char> stub(pack::embedded_decoder_stub().begin(),
                                  pack::embedded_decoder_stub().end());
  test::InstallerImage image(stub);
  test::raw_block(image.writer(), test::deflate_stream(content),
                  content.size(), Codec::Deflate);
  image.writer().seal();
  image.save(setup, true);
  EXPECT_EQ(0, test::run_pack({"verify", setup}).status);
  EXPECT_EQ(2, install(setup, dir / "target"));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "target"),
                             fs::directory_iterator()));
}

test::Bytes with_last_byte_changed(test::Bytes bytes) {
  bytes.back() ^= 0x04;
  return bytes;
}

// Frames whose stored bytes match their check but not the block: verify
// decodes them and says so; the installer never ends in success.
TEST_F(CompressTest, VerifyNamesFramesThatDoNotMatchTheirBlock) {
  test::Bytes content = test::block_content([](PayloadWriter& writer) {
    writer.directory(".");
    writer.file("A.TXT", 0x21, 0, test::bytes_of(prose(3, 20000)));
    writer.file("B.TXT", 0x21, 0, test::bytes_of(prose(4, 20000)));
  });
  test::Bytes frame = test::zstd_frame(content);
  struct Case {
    const char* what;
    test::Bytes frame;
    uint64_t installed;
    const char* named;
  };
  const Case cases[] = {
      {"a frame cut short", test::Bytes(frame.begin(), frame.end() - 9),
       content.size(), "compressed data is cut short"},
      {"a frame that decodes to fewer bytes", frame, content.size() + 26,
       "fewer bytes than its installed size"},
      {"a frame that decodes to more bytes", frame, content.size() - 26,
       "more bytes than its installed size"},
      // Its members match their checks; only the frame's own checksum,
      // which the installer compares as it decodes, does not.
      {"a frame whose checksum does not match", with_last_byte_changed(frame),
       content.size(), "do not match the frame's checksum"},
  };
  std::vector<unsigned char> stub(pack::embedded_decoder_stub().begin(),
                                  pack::embedded_decoder_stub().end());
  for (const Case& c : cases) {
    test::InstallerImage image(stub);
    test::raw_block(image.writer(), c.frame, c.installed);
    image.writer().seal();
    image.save(setup, true);
    EXPECT_NE(0, refused(c.what, c.named));
    EXPECT_TRUE(fs::exists(dir / "target" / "SETUP")) << c.what;
  }
}

}  // namespace
}  // namespace velk
