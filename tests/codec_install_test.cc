// Installers with solid blocks (zstd's and deflate's) and checked members,
// run in-process: what they install, and the table of damage that the
// installer must find before it reports success (mostly before it writes a
// file).
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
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

// Where a byte is changed or bytes are cut, what the installer must say.
struct Damage {
  const char* what;
  std::function<void(Bytes&, const Bytes& good)> change;
  int status;             // what the run ends with
  const char* named;      // in what the installer says
  bool nothing_written;   // found before a file was written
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

TEST_P(CodecInstallTest, DamageIsFoundAndNamedAndNeverReportedAsSuccess) {
  const Damage damages[] = {
      {"a byte of the block's File record (its name)",
       [](Bytes& b, const Bytes&) { b[kBlockFile + 5] ^= 1; },
       kExitDamaged, "solid block", true},
      {"a byte of the block's compressed data",
       [](Bytes& b, const Bytes&) { b[kFrame + 2000] ^= 0x10; }, kExitDamaged,
       "of the solid block at offset 1026 (File", true},
      {"a byte of the block's Codec record (its check)",
       [](Bytes& b, const Bytes&) { b[kBlockCodec + 20] ^= 1; }, kExitDamaged,
       "Codec", true},
      {"a byte of the trailer",
       [](Bytes& b, const Bytes&) { b[b.size() - 4] ^= 0x02; }, kExitDamaged,
       "trailer", true},
      {"a byte of the Seal's check",
       [](Bytes& b, const Bytes&) { b[b.size() - 4 - 26 + 22] ^= 1; },
       kExitDamaged, "Seal", true},
  };
  Bytes good = package.image().finish();
  for (const Damage& d : damages) {
    Bytes bytes = good;
    d.change(bytes, good);
    InstallerRun run;
    run.files.write("SETUP.EXE", std::string(bytes.begin(), bytes.end()));
    int status = run.run_saved();
    EXPECT_EQ(d.status, status) << d.what << ": " << run.console.stderr_text;
    EXPECT_NE(std::string::npos, run.console.stderr_text.find(d.named))
        << d.what << ": " << run.console.stderr_text;
    if (d.nothing_written) {
      EXPECT_TRUE(run.files.calls_starting("write").empty()) << d.what;
    }
    EXPECT_TRUE(run.installer_kept()) << d.what;
  }
}

// A member stored as it is is checked as it is copied: one that does not
// match fails, by name, and the run ends incomplete with the installer
// kept.
TEST_P(CodecInstallTest, AStoredMemberThatDoesNotMatchItsCheckFails) {
  Bytes bytes = package.image().finish();
  bytes[find(bytes, "member b\n") + 3] ^= 1;
  InstallerRun run;
  run.files.write("SETUP.EXE", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(kExitFilesFailed, run.run_saved());
  EXPECT_TRUE(run.installer_kept());
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += run.console.row(row);
  EXPECT_NE(std::string::npos, screen.find("BLOB.DAT")) << screen;
  EXPECT_NE(std::string::npos, screen.find("Installation incomplete"));
  // The block before it was installed whole.
  EXPECT_EQ(package.readme, test::bytes_of(run.files.read("DOCS/README.TXT")));
}

// Blocks whose stored bytes match their check, but whose frame is not what
// the block says: only decoding finds it, part way through the install.
// The run must not end as a success, and the installer stays.
TEST_P(CodecInstallTest, FramesThatDoNotMatchTheirBlockNeverEndInSuccess) {
  test::Bytes content = test::block_content(
      [&](PayloadWriter& writer) { package.write_content(writer); });
  test::Bytes frame = test::compressed(GetParam(), content);
  struct Case {
    const char* what;
    test::Bytes frame;
    uint64_t installed;
  };
  const Case cases[] = {
      {"a frame cut short", test::Bytes(frame.begin(), frame.end() - 9),
       content.size()},
      {"a frame that decodes to fewer bytes", frame, content.size() + 26},
      {"a frame that decodes to more bytes", frame, content.size() - 26},
  };
  for (const Case& c : cases) {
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
