// Installers with solid blocks (zstd's and deflate's) and checked members,
// run in-process: what they install, the table of damage that the
// installer must find before it writes a file, and the frames that only
// decoding shows to be wrong, which must never end in success.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "payload/block_writer.h"
#include "payload/codec.h"
#include "tests/support/block_image.h"
#include "tests/support/installer_run.h"

namespace velk {
namespace {

using Bytes = std::vector<unsigned char>;
using test::InstallerImage;
using test::InstallerRun;

// Text that compresses, but not to nothing: a changed byte of its frame
// changes what it decodes to.
Bytes text(size_t size, char seed) {
  static const char* const kWords[] = {"velk ", "member ", "block ",
                                       "check ", "frame\n", "record "};
  uint32_t state = static_cast<unsigned char>(seed);
  std::string out = std::string("member ") + seed + "\n";
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += kWords[(state >> 16) % 6];
    out += static_cast<char>('a' + (state >> 8) % 26);
  }
  out.resize(size);
  return test::bytes_of(out);
}

// The package the tests install: two files in a subdirectory, in a block
// of `codec`, then a stored member, then the Seal.
struct Package {
  Codec codec = Codec::Zstd;
  Bytes readme = text(30000, 'r');
  Bytes tool = text(5000, 't');
  Bytes blob = text(700, 'b');

  void write_content(PayloadWriter& content) const {
    content.directory("DOCS");
    content.file("README.TXT", 0x21, 0, readme);
    content.file("TOOL.TXT", 0x21, 0, tool);
    content.directory(".");
  }

  InstallerImage image() const {
    InstallerImage image;
    EXPECT_EQ(BlockResult::Written,
              write_block(image.writer(), "VELK0001.BLK", 0x21, 0,
                          Compression{codec, kDefaultLevel},
                          [this](PayloadWriter& content) {
                            write_content(content);
                            return true;
                          }));
    test::checked_member(image.writer(), "BLOB.DAT", blob);
    image.writer().seal();
    return image;
  }

  void expect_installed(const InstallerRun& run) const {
    EXPECT_EQ(readme, test::bytes_of(run.files.read("DOCS/README.TXT")));
    EXPECT_EQ(tool, test::bytes_of(run.files.read("DOCS/TOOL.TXT")));
    EXPECT_EQ(blob, test::bytes_of(run.files.read("BLOB.DAT")));
  }
};

// Each test runs with a block of each codec.
class CodecInstallTest : public ::testing::TestWithParam<Codec> {
 protected:
  Package package{GetParam()};
  // The package's block content, for blocks made by hand, and its frame.
  test::Bytes content = test::block_content(
      [&](PayloadWriter& writer) { package.write_content(writer); });
  test::Bytes frame = test::compressed(GetParam(), content);
};

// A block made by hand: its frame, and the installed size its Codec gives.
struct FrameCase {
  const char* what;
  test::Bytes frame;
  uint64_t installed;
  const char* named = "";  // in what the installer says
};

TEST_P(CodecInstallTest, InstallsABlockAndACheckedMember) {
  InstallerImage image = package.image();
  InstallerRun run;
  EXPECT_EQ(0, run.run(image)) << run.console.stderr_text;
  package.expect_installed(run);
  EXPECT_FALSE(run.files.exists("VELK0001.BLK"));
  EXPECT_FALSE(run.installer_kept());
}

TEST_P(CodecInstallTest, ABlockIsSmallerThanItsContent) {
  InstallerImage image = package.image();
  size_t content = package.readme.size() + package.tool.size();
  EXPECT_LT(image.finish().size(), 1000 + content / 2);
}

TEST_P(CodecInstallTest,
       AnInstallerWithoutItsDecoderRefusesABlockBeforeWriting) {
  InstallerImage image = package.image();
  // No decoder at all, as the small stubs; the other codec's alone, as the
  // other system's decoder stub.
  for (bool other : {false, true}) {
    SCOPED_TRACE(other ? "the other codec's decoder" : "no decoder");
    InstallerRun run;
    run.with_zstd = other && GetParam() != Codec::Zstd;
    run.with_deflate = other && GetParam() != Codec::Deflate;
    EXPECT_EQ(kExitDamaged, run.run(image));
    EXPECT_NE(std::string::npos,
              run.console.stderr_text.find(
                  std::string("its members are compressed with ") +
                  codec_name(static_cast<uint8_t>(GetParam())) +
                  ", which this program cannot decode"))
        << run.console.stderr_text;
    EXPECT_TRUE(run.files.calls_starting("write").empty());
    EXPECT_TRUE(run.installer_kept());
  }
}

// What stands in the installer's directory: every path with its bytes.
std::map<std::string, std::string> contents(const test::MemoryFileSystem& fs) {
  std::map<std::string, std::string> found;
  for (const auto& [path, node] : fs.tree())
    found[path] = node.directory ? "<dir>" : node.bytes;
  return found;
}

// Runs the installer saved in `run` and expects it refused as damaged
// before it wrote anything: exit status 2, `named` in what it says, the
// directory as it was, the installer kept.
void expect_refused_before_writing(InstallerRun& run, const std::string& what,
                                   const std::string& named) {
  std::map<std::string, std::string> before = contents(run.files);
  EXPECT_EQ(kExitDamaged, run.run_saved()) << what;
  EXPECT_NE(std::string::npos, run.console.stderr_text.find(named))
      << what << ": " << run.console.stderr_text;
  EXPECT_TRUE(run.files.calls_starting("write").empty()) << what;
  EXPECT_EQ(before, contents(run.files)) << what;
  EXPECT_TRUE(run.installer_kept()) << what;
}

// Where a byte is changed, what the installer must say.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> change;
  const char* named;  // in what the installer says
};

size_t find(const Bytes& bytes, const std::string& text) {
  auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  EXPECT_NE(at, bytes.end()) << text;
  return static_cast<size_t>(at - bytes.begin());
}

// The offsets of the records in the package's image: the stub is 1000
// bytes; the block's Codec and File records come first.
constexpr size_t kBlockCodec = 1000;
constexpr size_t kBlockFile = kBlockCodec + 26;
constexpr size_t kFrame = kBlockFile + 26;

// Damage anywhere is found before the first write: in a block, in the
// records, and in a member stored as it is (after the block, which would
// otherwise be installed first).
TEST_P(CodecInstallTest, DamageAnywhereIsFoundAndNamedBeforeAFileIsWritten) {
  const Damage damages[] = {
      {"a byte of the block's File record (its name)",
       [](Bytes& b) { b[kBlockFile + 5] ^= 1; }, "solid block"},
      {"a byte of the block's compressed data",
       [](Bytes& b) { b[kFrame + 2000] ^= 0x10; },
       "of the solid block at offset 1026 (File"},
      {"a byte of the block's Codec record (its check)",
       [](Bytes& b) { b[kBlockCodec + 20] ^= 1; }, "Codec"},
      {"a byte of the stored member after the block",
       [](Bytes& b) { b[find(b, "member b\n") + 3] ^= 1; },
       "(File \"BLOB.DAT\"): its bytes do not match their check"},
      {"a byte of the trailer", [](Bytes& b) { b[b.size() - 4] ^= 0x02; },
       "trailer"},
      {"a byte of the Seal's check",
       [](Bytes& b) { b[b.size() - 4 - 26 + 22] ^= 1; }, "Seal"},
  };
  Bytes good = package.image().finish();
  for (const Damage& d : damages) {
    Bytes bytes = good;
    d.change(bytes);
    InstallerRun run;
    run.files.write("SETUP.EXE", std::string(bytes.begin(), bytes.end()));
    expect_refused_before_writing(run, d.what, d.named);
  }
}

// A frame whose header shows that the block cannot be what its Codec says
// (its stored bytes matching their check all the same) is refused before a
// file is written, though a member stands before it: a window over the
// decoder's limit, a content size other than the installed size, a header
// that is no frame the decoder takes.
TEST_P(CodecInstallTest, AFrameWhoseHeaderShowsDamageIsRefusedBeforeWriting) {
  std::vector<FrameCase> cases;
  if (GetParam() == Codec::Zstd) {
    cases = {
        {"a window of 16 MiB", test::zstd_frame_asking_for_window(content, 24),
         content.size(), "it needs more memory than an installer decodes with"},
        {"an installed size larger than the frame's", frame,
         content.size() + 26, "it decodes to fewer bytes than its installed"},
        {"an installed size smaller than the frame's", frame,
         content.size() - 26, "it decodes to more bytes than its installed"},
        {"an installed size of 0", frame, 0,
         "it decodes to more bytes than its installed"},
        {"a skippable frame's magic", [&] {
           test::Bytes skippable = frame;
           const unsigned char magic[] = {0x50, 0x2a, 0x4d, 0x18};
           std::copy(magic, magic + 4, skippable.begin());
           return skippable;
         }(), content.size(), "its compressed data is damaged"},
    };
  } else {
    cases = {
        {"a window of 64 KiB", test::zlib_header_changed(frame, 0x88, frame[1]),
         content.size(), "it needs more memory than an installer decodes with"},
        {"a preset dictionary",
         test::zlib_header_changed(frame, frame[0], frame[1] | 0x20),
         content.size(), "its compressed data is damaged"},
        {"a method other than deflate",
         test::zlib_header_changed(frame, 0x79, frame[1]), content.size(),
         "its compressed data is damaged"},
        {"a header check that does not match", [&] {
           test::Bytes wrong = frame;
           wrong[1] ^= 1;
           return wrong;
         }(), content.size(), "its compressed data is damaged"},
    };
  }
  // The block's File record, after the member's Codec, File and data and
  // its own Codec.
  std::string block_at = std::to_string(1000 + 3 * 26 + package.blob.size());
  for (const FrameCase& c : cases) {
    InstallerImage image;
    test::checked_member(image.writer(), "FIRST.TXT", package.blob);
    test::raw_block(image.writer(), c.frame, c.installed, GetParam());
    image.writer().seal();
    InstallerRun run;
    const Bytes& bytes = image.finish();
    run.files.write("SETUP.EXE", std::string(bytes.begin(), bytes.end()));
    expect_refused_before_writing(
        run, c.what,
        "the solid block at offset " + block_at + ": " + c.named);
  }
}

// Blocks whose stored bytes match their check, but whose frame is not what
// the block says: where the header does not show it (a frame cut short; a
// zlib stream, which does not give its size), only decoding finds it, part
// way through the install. The run must not end as a success, and the
// installer stays.
TEST_P(CodecInstallTest, FramesThatDoNotMatchTheirBlockNeverEndInSuccess) {
  const FrameCase cases[] = {
      {"a frame cut short", test::Bytes(frame.begin(), frame.end() - 9),
       content.size()},
      {"a frame that decodes to fewer bytes", frame, content.size() + 26},
      {"a frame that decodes to more bytes", frame, content.size() - 26},
  };
  for (const FrameCase& c : cases) {
    InstallerImage image;
    test::raw_block(image.writer(), c.frame, c.installed, GetParam());
    image.writer().seal();
    InstallerRun run;
    int status = run.run(image);
    EXPECT_NE(0, status) << c.what;
    EXPECT_TRUE(run.installer_kept()) << c.what;
    if (status == kExitFilesFailed) {
      std::string screen;
      for (int row = 1; row <= 25; ++row) screen += run.console.row(row);
      EXPECT_NE(std::string::npos, screen.find("Installation incomplete"))
          << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecInstallTest,
                         ::testing::Values(Codec::Zstd, Codec::Deflate),
                         [](const auto& info) {
                           return std::string(codec_name(
                               static_cast<uint8_t>(info.param)));
                         });

}  // namespace
}  // namespace velk
