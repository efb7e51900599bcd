// Damage anywhere in a checked installer is found before the first write.
// A table of damage, each case run through the shipped stub, verify and
// extract: the installer exits 2 with its directory as it found it (an
// update's installed release included) and itself kept; verify names the
// damage; extract refuses the installer and writes nothing in DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "payload/codec.h"
#include "payload/format.h"
#include "tests/support/block_image.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tools/embedded_stub.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string text(size_t size, unsigned seed) {
  test::Bytes bytes = test::prose(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

std::string noise(size_t size) {
  std::string bytes(size, 0);
  uint32_t state = 7;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

bool starts_with(const std::string& bytes,
                 std::span<const unsigned char> stub) {
  return bytes.size() >= stub.size() &&
         std::equal(stub.begin(), stub.end(),
                    reinterpret_cast<const unsigned char*>(bytes.data()));
}

// Builds an installer of `tree` at `setup`.
void build(const fs::path& tree, const fs::path& setup,
           std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"build", "--from", tree.string(), "-o",
                                   setup.string()};
  args.insert(args.end(), more.begin(), more.end());
  test::PackResult built = test::run_pack(args);
  ASSERT_EQ(0, built.status) << built.err;
}

// Changes a byte in the middle of `member`, which the installer at `setup`
// holds as it is.
void damage_member(const fs::path& setup, const std::string& member) {
  std::string bytes = test::read_file(setup);
  size_t at = bytes.find(member);
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(std::string::npos, bytes.find(member, at + 1));
  bytes[at + member.size() / 2] ^= 0x04;
  test::write_file(setup, bytes);
}

// A checked member, then a block of `frame` said to decode to `installed`
// bytes, behind the stub that decodes zstd: the member would be written
// before the block is reached.
void save_block(const fs::path& setup, const test::Bytes& frame,
                uint64_t installed) {
  std::vector<unsigned char> stub(pack::embedded_decoder_stub().begin(),
                                  pack::embedded_decoder_stub().end());
  test::InstallerImage image(stub);
  test::checked_member(image.writer(), "FIRST.TXT", test::prose(700, 9));
  test::raw_block(image.writer(), frame, installed, Codec::Zstd);
  image.writer().seal();
  image.save(setup, true);
}

// The content of the crafted blocks, and its frame.
test::Bytes block_content() {
  return test::block_content([](PayloadWriter& writer) {
    writer.directory(".");
    writer.file("A.TXT", 0x21, 0, test::prose(20000, 3));
  });
}

// "the solid block at offset N: " for the block save_block() writes.
std::string crafted_block() {
  size_t block = pack::embedded_decoder_stub().size() + 3 * kRecordSize + 700;
  return "the solid block at offset " + std::to_string(block) + ": ";
}

struct Case {
  const char* what;
  // Writes the damaged installer to `setup`, and puts in `target` what
  // stands there before it runs; `work` is for anything else.
  std::function<void(const fs::path& work, const fs::path& setup,
                     const fs::path& target)>
      make;
  std::string named;  // in what the installer and verify say
};

std::vector<Case> cases() {
  test::Bytes content = block_content();
  test::Bytes frame = test::zstd_frame(content);
  return {
      {"a member of a small installer, stored as it is",
       [](const fs::path& work, const fs::path& setup, const fs::path&) {
         fs::create_directories(work / "tree" / "DOCS");
         test::write_file(work / "tree" / "A.TXT", text(3000, 1));
         test::write_file(work / "tree" / "DOCS" / "B.TXT", text(3000, 2));
         build(work / "tree", setup);
         EXPECT_TRUE(starts_with(test::read_file(setup), pack::embedded_stub()));
         damage_member(setup, text(3000, 2));
       },
       "(File \"B.TXT\"): its bytes do not match their check"},
      {"a large member stored between two blocks",
       [](const fs::path& work, const fs::path& setup, const fs::path&) {
         for (const char* part : {"a", "c"}) {
           fs::create_directories(work / "tree" / part);
           for (int f = 0; f < 150; ++f)
             test::write_file(work / "tree" / part / (std::to_string(f) + ".txt"),
                              text(3000, f + (*part == 'a' ? 0 : 100)));
         }
         test::write_file(work / "tree" / "b.bin", noise(2 << 20));
         build(work / "tree", setup, {"--level", "3"});
         test::PackResult listed = test::run_pack({"list", setup.string()});
         // Two blocks, the member stored between them.
         size_t member = listed.out.find(" b.bin ");
         ASSERT_NE(std::string::npos, member);
         EXPECT_NE(std::string::npos, listed.out.rfind("  Block ", member));
         EXPECT_NE(std::string::npos, listed.out.find("  Block ", member));
         damage_member(setup, noise(2 << 20));
       },
       "(File \"b.bin\"): its bytes do not match their check"},
      {"a member of an update, over the release it updates",
       [](const fs::path& work, const fs::path& setup,
          const fs::path& target) {
         fs::create_directories(work / "1.0" / "DOCS");
         test::write_file(work / "1.0" / "A.TXT", text(3000, 1));
         test::write_file(work / "1.0" / "DOCS" / "B.TXT", text(3000, 2));
         fs::copy(work / "1.0", work / "1.1", fs::copy_options::recursive);
         test::write_file(work / "1.1" / "DOCS" / "B.TXT", text(3000, 3));
         build(work / "1.0", work / "full");
         ASSERT_EQ(0, test::install_without_terminal(work / "full", target));
         build(work / "1.1", setup, {"--update", (work / "1.0").string()});
         damage_member(setup, text(3000, 3));
       },
       "(File \"B.TXT\"): its bytes do not match their check"},
      {"a frame that asks for a window of 16 MiB",
       [content](const fs::path&, const fs::path& setup, const fs::path&) {
         save_block(setup, test::zstd_frame_asking_for_window(content, 24),
                    content.size());
       },
       crafted_block() +
           "it needs more memory than an installer decodes with"},
      {"a Codec whose installed size is larger than the frame's",
       [content, frame](const fs::path&, const fs::path& setup,
                        const fs::path&) {
         save_block(setup, frame, content.size() + 26);
       },
       crafted_block() + "it decodes to fewer bytes than its installed size"},
      {"a Codec whose installed size is smaller than the frame's",
       [content, frame](const fs::path&, const fs::path& setup,
                        const fs::path&) {
         save_block(setup, frame, content.size() - 26);
       },
       crafted_block() + "it decodes to more bytes than its installed size"},
      {"a Codec whose installed size is 0",
       [frame](const fs::path&, const fs::path& setup, const fs::path&) {
         save_block(setup, frame, 0);
       },
       crafted_block() + "it decodes to more bytes than its installed size"},
  };
}

// Makes the damaged installer of `c` in `work`: its path. The directory it
// runs in is `work`/target.
fs::path made(const Case& c, const TempDir& work) {
  fs::create_directories(work / "target");
  c.make(work.path(), work / "setup", work / "target");
  return work / "setup";
}

TEST(DamageBeforeWritingTest, TheInstallerWritesNothingAndExits2) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir work;
    fs::path target = work / "target";
    fs::copy_file(made(c, work), target / "SETUP");
    fs::permissions(target / "SETUP", fs::perms::owner_exec,
                    fs::perm_options::add);
    auto before = test::capture_listing(target);
    test::ProgramResult run = test::run_setup(target);
    EXPECT_TRUE(test::exited_with(run, 2)) << run.status << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.named)) << run.err;
    EXPECT_EQ("", test::listing_differences(before,
                                            test::capture_listing(target)));
  }
}

TEST(DamageBeforeWritingTest, VerifyNamesIt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir work;
    test::PackResult verified =
        test::run_pack({"verify", made(c, work).string()});
    EXPECT_EQ(1, verified.status);
    EXPECT_NE(std::string::npos, verified.err.find(c.named)) << verified.err;
  }
}

// In a DIR that holds a file, and in one that does not exist yet.
TEST(DamageBeforeWritingTest, ExtractWritesNothingInDir) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir work;
    std::string setup = made(c, work).string();
    fs::create_directories(work / "out");
    test::write_file(work / "out" / "KEEP.TXT", "the user's\n");
    auto before = test::capture_listing(work / "out");
    test::PackResult extracted = test::run_pack(
        {"extract", setup, (work / "out").string()});
    EXPECT_EQ(1, extracted.status);
    EXPECT_NE(std::string::npos, extracted.err.find(c.named))
        << extracted.err;
    EXPECT_EQ("", test::listing_differences(
                      before, test::capture_listing(work / "out")));
    extracted = test::run_pack(
        {"extract", setup, (work / "new").string()});
    EXPECT_EQ(1, extracted.status);
    EXPECT_FALSE(fs::exists(work / "new"));
  }
}

}  // namespace
}  // namespace velk
