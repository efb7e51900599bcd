// velk-pack build: the exact bytes it writes, what extract gives back from
// them, and that a failed build leaves no installer behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"
#include "payload/extension.h"
#include "tools/embedded_stub.h"
#include "tools/installer_builder.h"
#include "tools/script_parser.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::run_pack;
using test::TempDir;

// Builds two bytes with the low byte first, so 0x58A1 becomes "\xA1\x58". The char casts keep only
// the low 16 bits of value.
std::string le16(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// Joins two le16 halves with the low half first, so 4 becomes "\x04\0\0\0". This is the form of
// the trailer and of the size field in each record.
std::string le32(unsigned value) {
  return le16(value & 0xFFFF) + le16(value >> 16);
}

// A record as the installer reads it: kind, two reserved zero bytes, the
// name padded with zeros to 14 bytes, time, date, size.
std::string record(unsigned kind, const std::string& name, unsigned time = 0,
                   unsigned date = 0, unsigned size = 0) {
  // Each record is 26 bytes: 2 + 2 + 14 + 2 + 2 + 4. A name of 7 characters such as "sh P.SH" gets
  // 7 zero bytes of padding.
  return le16(kind) + le16(0) + name + std::string(14 - name.size(), '\0') +
         le16(time) + le16(date) + le32(size);
}

// A Stamp extension: kind 13, the signature, a value of 8 bytes with its
// CRC-32, the seconds little-endian.
std::string stamp_record(int64_t seconds) {
  // The eight bytes of seconds, low byte first. The cast to uint64_t makes the shift logical, so
  // every byte comes from the two's-complement bit pattern.
  std::string value;
  for (int i = 0; i < 8; ++i)
    value += static_cast<char>(static_cast<uint64_t>(seconds) >> (8 * i));
  // The CRC-32 covers only the 8 value bytes, not the kind, signature or length.
  uint32_t crc = crc32(reinterpret_cast<const unsigned char*>(value.data()),
                       value.size());
  // 2 + 4 + 2 + 4 + 8 + 6 zero bytes comes to 26, the same length as a plain record, so a Stamp
  // takes one record's room.
  return le16(13) + "vex\x1A" + le16(8) + le32(crc) + value +
         std::string(6, '\0');
}

// Covers every script keyword but Link and the text ones. The script's "/" comes out as "\\", and
// the UTF-8 "Ä" comes out as the single byte 0x8E in the Touch record.
TEST(PackBuildTest, WritesStubRecordsDataAndTrailerByteForByte) {
  TempDir dir;
  // UTC makes the script's wall-clock dates and the Stamp's 1714555801 seconds name the same
  // instant. The chdir lets the relative names resolve inside the temporary directory.
  test::ScopedTimeZone zone("UTC");
  test::ScopedChdir inside(dir.path());
  test::write_file("stub", "STUB");
  test::write_file("a.txt", "a\n");
  test::write_file("pkg.vpk",
                   "Overwrite\n"
                   "Directory .\n"
                   "File a.txt A.TXT 2024-05-01 09:30:01\n"
                   "Directory sub\n"
                   "Directory sub/dir\n"
                   "KeepExisting\n"
                   "Touch \xC3\x84.TXT 2107-12-31 23:59:58\n"
                   "Execute sh P.SH\n"
                   "Delete P.SH\n");

  // --store asks for the uncompressed format, and --stub puts the 4 bytes "STUB" in front, so the
  // whole file can be spelled out below.
  test::PackResult result =
      run_pack({"build", "pkg.vpk", "-o", "setup", "--stub", "stub",
                "--store"});

  ASSERT_EQ(0, result.status) << result.err;
  // 09:30:01 is 9 << 11 | 30 << 5 | 1 / 2; 2024-05-01 is 44 << 9 | 5 << 5 | 1.
  // 23:59:58 is 23 << 11 | 59 << 5 | 29; 2107-12-31 is 127 << 9 | 12 << 5 | 31.
  // The odd second the words cannot hold goes before the record in a Stamp:
  // 1714555801 seconds, 2024-05-01 09:30:01 UTC.
  std::string expected = "STUB" + record(5, "") + record(2, ".") +
                         stamp_record(1714555801) +
                         record(7, "A.TXT", 0x4BC0, 0x58A1, 2) + "a\n" +
                         record(2, "sub") + record(2, "sub\\dir") + record(4, "") +
                         record(9, "\x8E.TXT", 0xBF7D, 0xFF9F) +
                         record(8, "sh P.SH") + record(6, "P.SH") + le32(4);
  // The trailer le32(4) at the end is the stub's length, the same 4 that the summary reports.
  EXPECT_EQ(expected, test::read_file("setup"));
  // The installer comes out executable, with mode 0755.
  EXPECT_EQ(fs::perms(0755), fs::status("setup").permissions());
  // The Stamp counts among the 10 records. Only the File record counts as a file, and its "a\n"
  // gives the 2 data bytes.
  EXPECT_EQ("setup: 10 records, 1 file, 2 data bytes, 4 stub bytes\n" +
                std::string(test::kOriginalTextsNote),
            result.out);
}

// The embedded stub must match the stripped build byte for byte and be no larger than the
// unstripped program.
TEST(PackBuildTest, CarriesTheVelkInstallItWasBuiltWithStripped) {
  std::span<const unsigned char> stub = pack::embedded_stub();
  std::string stripped = test::read_file(VELK_STRIPPED_STUB_PATH);
  // Comparing the sizes first reports two lengths on a mismatch instead of printing two whole
  // binaries.
  ASSERT_EQ(stripped.size(), stub.size());
  EXPECT_TRUE(stripped == std::string(stub.begin(), stub.end()));
  EXPECT_LE(stub.size(), test::read_file(VELK_INSTALL_PATH).size());
}

// A build with no --store or --level, from a directory tree, must extract to the same names,
// contents and times.
TEST(PackBuildTest, ExtractGivesBackTheTreeThatWasPacked) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  test::make_sample_tree(dir / "src");
  std::string setup = (dir / "setup").string();

  test::PackResult built =
      run_pack({"build", "--from", (dir / "src").string(), "-o", setup});
  ASSERT_EQ(0, built.status) << built.err;
  test::PackResult extracted =
      run_pack({"extract", setup, (dir / "out").string()});
  ASSERT_EQ(0, extracted.status) << extracted.err;

  EXPECT_EQ(test::capture_tree(dir / "src"), test::capture_tree(dir / "out"));
}

TEST(PackBuildTest, ExtractGivesBackScriptDatesToTheSecond) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  // 59 is an odd second, which the 2-second time word cannot hold, so only a Stamp can bring it
  // back exactly.
  test::set_modified("a.txt",
                     test::local_epoch("UTC", 1999, 12, 31, 23, 59, 59));
  test::write_file("b.txt", "bb");
  test::write_file("pkg.vpk",
                   "Directory SUB\n"
                   "File a.txt\n"
                   "File b.txt B.TXT 1980-01-01 00:00:00\n");

  ASSERT_EQ(0, run_pack({"build", "pkg.vpk", "-o", "setup"}).status);
  ASSERT_EQ(0, run_pack({"extract", "setup", "out"}).status);

  // "File a.txt" with no target name lands in SUB, the last Directory, under its own name and with
  // its file's modification time.
  test::Tree expected = {
      {"SUB", {"<dir>", 0}},
      {"SUB/a.txt", {"a", test::local_epoch("UTC", 1999, 12, 31, 23, 59, 59)}},
      {"SUB/B.TXT", {"bb", test::local_epoch("UTC", 1980, 1, 1, 0, 0, 0)}},
  };
  EXPECT_EQ(expected, test::capture_tree("out"));
}

// Packages that the original format holds whole: what the builder wrote
// before it knew extensions, pinned by its size and CRC-32.
TEST(PackBuildTest, PackagesThatFitTheOriginalFormatAreBuiltAsBefore) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  test::ScopedChdir inside(dir.path());
  test::write_file("stub", "STUB");
  test::write_file("a.txt", "a\n");
  test::write_file("readme.txt", "readme\n");
  // An even second, so the later bare "File a.txt" needs no Stamp.
  test::set_modified("a.txt", test::local_epoch("UTC", 2024, 5, 1, 9, 30, 0));
  test::write_file("pkg.vpk",
                   "Overwrite\n"
                   "Directory .\n"
                   "File a.txt A.TXT 2024-05-01 09:30:02\n"
                   "File readme.txt \"R\xC3\x84" "DME.TXT\" 1980-01-01 00:00:00\n"
                   "Directory sub\n"
                   "Directory sub/dir\n"
                   "KeepExisting\n"
                   "Touch \xC3\x84.TXT 2107-12-31 23:59:58\n"
                   "File a.txt\n"
                   "Overwrite\n"
                   "Execute sh P.SH\n"
                   "Delete P.SH\n");
  fs::create_directory("tree");
  test::write_file("tree/ONE.TXT", "one\n");
  test::write_file("tree/EMPTY.DAT", "");
  test::write_file("tree/caf\xC3\xA9.txt", "\x82t\x82\n");
  test::set_modified("tree/ONE.TXT",
                     test::local_epoch("UTC", 2001, 2, 3, 4, 5, 6));
  // Every time in this test, from the script or from a file, has an even second and lies from 1980
  // to 2107. So the original record form holds each one whole and no Stamp is written.
  for (const char* name : {"tree/EMPTY.DAT", "tree/caf\xC3\xA9.txt"})
    test::set_modified(name, test::local_epoch("UTC", 2024, 5, 1, 9, 30, 0));
  // The same mode on every entry, whatever mode the files were created with.
  for (const auto& entry : fs::directory_iterator("tree"))
    fs::permissions(entry.path(), fs::perms(0644));

  // --store: the original format, byte for byte as before compression.
  ASSERT_EQ(0, run_pack({"build", "pkg.vpk", "-o", "s", "--stub", "stub",
                         "--store"})
                   .status);
  ASSERT_EQ(0, run_pack({"build", "--from", "tree", "-o", "t", "--stub",
                         "stub", "--store"})
                   .status);
  auto crc = [](const std::string& bytes) {
    return crc32(reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  };
  std::string script = test::read_file("s");
  std::string tree = test::read_file("t");
  // 331 = 4 stub + 12 records of 26 + 11 data bytes ("a\n", "readme\n", "a\n") + 4 trailer. The
  // tree's 120 = 4 + 4 × 26 + 8 data + 4.
  EXPECT_EQ(331u, script.size());
  EXPECT_EQ(0x5803DE2Cu, crc(script));
  EXPECT_EQ(120u, tree.size());
  EXPECT_EQ(0x452766C7u, crc(tree));
}

// name becomes the test suffix. message is compared after the "velk-pack: " prefix and before a
// newline.
struct FailedBuild {
  const char* name;
  std::vector<std::string> args;  // run in a directory holding "old-setup"
  const char* message;
};

// Each case fails before any output is made: a bad keyword, a missing stub, a missing source
// directory, and a source that is a file.
const FailedBuild kFailedBuilds[] = {
    {"BadScript",
     {"build", "bad.vpk", "-o", "old-setup"},
     "bad.vpk:1: unknown keyword \"Copy\"; expected Overwrite, KeepExisting, "
     "Directory, File, Touch, Execute, Delete, Link, Title, Description, "
     "Notice, StartName or CompletionLine"},
    {"MissingStub",
     {"build", "good.vpk", "-o", "old-setup", "--stub", "no-stub"},
     "no-stub: cannot read the stub: No such file or directory"},
    {"MissingTree",
     {"build", "--from", "no-dir", "-o", "old-setup"},
     "no-dir: cannot read the directory: No such file or directory"},
    {"TreeIsAFile",
     {"build", "--from", "a.txt", "-o", "old-setup"},
     "a.txt: cannot read the directory: Not a directory"},
};

// Lets gtest print a failing case by its name rather than as the raw bytes of the struct.
void PrintTo(const FailedBuild& failed, std::ostream* out) {
  *out << failed.name;
}

class FailedBuildTest : public ::testing::TestWithParam<FailedBuild> {};

TEST_P(FailedBuildTest, LeavesTheExistingInstallerUntouched) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("good.vpk", "File a.txt\n");
  test::write_file("bad.vpk", "Copy a.txt\n");
  test::write_file("old-setup", "the old installer");
  // A fixed old time shows a rewrite even if the same bytes were written back.
  test::set_modified("old-setup", 1000000000);

  test::PackResult result = run_pack(GetParam().args);

  EXPECT_EQ(1, result.status);
  EXPECT_EQ(std::string("velk-pack: ") + GetParam().message + "\n", result.err);
  EXPECT_EQ("the old installer", test::read_file("old-setup"));
  EXPECT_EQ(1000000000, test::modification_time("old-setup"));
  // a.txt, good.vpk, bad.vpk and old-setup: no temporary or partial file remains.
  EXPECT_EQ(4, test::entries_in("."));
}

// Each instance is named after info.param.name, such as Failures/FailedBuildTest.BadScript.
INSTANTIATE_TEST_SUITE_P(Failures, FailedBuildTest,
                         ::testing::ValuesIn(kFailedBuilds),
                         [](const auto& info) { return info.param.name; });

TEST(PackBuildTest, SourceThatChangesWhilePackingLeavesNoFile) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "short");
  test::write_file("pkg.vpk", "Directory .\nFile a.txt\n");
  test::write_file("old-setup", "the old installer");
  // load_script records a.txt's size as 5 bytes ("short"). The file then grows before
  // build_installer reads it.
  pack::Result<pack::Package> package = pack::load_script("pkg.vpk");
  ASSERT_TRUE(package.ok()) << package.error();
  test::write_file("a.txt", "grown since it was checked");

  // Calls the builder directly, not through run_pack, so the change can fall between loading the
  // script and building.
  pack::Result<pack::BuiltInstaller> built = pack::build_installer(
      *package, {pack::embedded_stub(), pack::embedded_decoder_stub()},
      "old-setup", nullptr, {});

  // The error names the script line of the File keyword and the size that was checked.
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(
      "pkg.vpk:2: \"a.txt\" changed while it was packed (5 bytes when "
      "checked); build again",
      built.error());
  EXPECT_EQ("the old installer", test::read_file("old-setup"));
  // a.txt, pkg.vpk and old-setup only: the failed build leaves no file of its own.
  EXPECT_EQ(3, test::entries_in("."));
}

// The installer is written inside the tree it packs. The second build must skip the SETUP left by
// the first, or its output and bytes would differ.
TEST(PackBuildTest, ATreeBuiltIntoItselfLeavesTheInstallerOut) {
  TempDir dir;
  test::make_sample_tree(dir / "src");
  std::string setup = (dir / "src" / "SETUP").string();
  std::vector<std::string> build = {"build", "--from", (dir / "src").string(),
                                    "-o", setup};

  test::PackResult first = run_pack(build);
  ASSERT_EQ(0, first.status) << first.err;
  std::string first_bytes = test::read_file(setup);
  test::PackResult second = run_pack(build);
  ASSERT_EQ(0, second.status) << second.err;

  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first_bytes, test::read_file(setup));
}

// Every bad entry is reported in one run, not just the first, and no installer is written.
TEST(PackBuildTest, ATreeNamesEveryPathThatCannotBePacked) {
  TempDir dir;
  fs::path root = dir / "src";
  fs::create_directories(root / "sub-directory");
  test::write_file(root / "OK.TXT", "ok");
  // A link whose target lies outside the tree is refused unless --dereference is given.
  fs::create_symlink("/etc/passwd", root / "OUT");
  ASSERT_EQ(0, mkfifo((root / "PIPE").c_str(), 0644));
  test::write_file(root / "bad\xFF-name.txt", "x");
  // A name starting with ".velk-" is refused even in a subdirectory.
  test::write_file(root / "sub-directory" / ".velk-partial-x", "");

  test::PackResult result = run_pack(
      {"build", "--from", root.string(), "-o", (dir / "setup").string()});

  EXPECT_EQ(1, result.status);
  std::string r = "velk-pack: " + root.string();
  EXPECT_EQ(r + "/OUT: it points outside the tree (/etc/passwd); "
                "--dereference packs what it points to\n" +
                r + "/PIPE: only regular files, directories and symbolic "
                    "links can be packed\n" +
                r + "/bad\xFF-name.txt: name \"bad\xFF-name.txt\" is not valid "
                    "UTF-8\n" +
                r + "/sub-directory/.velk-partial-x: name "
                    "\".velk-partial-x\" starts with \".velk-\", which the "
                    "installer keeps for its own files\n",
            result.err);
  // With any path refused, the build makes no output file at all.
  EXPECT_FALSE(fs::exists(dir / "setup"));
}

}  // namespace
}  // namespace velk
