// velk-pack extract: what a fresh installation would leave, nothing it
// would run or delete, and nothing at all outside the target directory,
// however hostile the installer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "payload/format.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::InstallerImage;
using test::run_pack;
using test::TempDir;

constexpr uint16_t kMay2024 = 0x58A1, kHalfPastNine = 0x4BC0;

// Shared tails of the refusal messages; each follows the refused path and its closing quote.
const char kGoes[] =
    "\" goes up with \"..\"; names must stay inside the install directory";
const char kAbsolute[] =
    "\" is absolute; names are relative to the install directory";

// An installer record sequence that must be refused, together with the state of the target
// directory before the run and the exact report expected.
struct HostileCase {
  const char* name;
  // Prepares the target directory "out" inside a directory that also holds
  // "outside/target.txt".
  std::function<void(const fs::path& out)> prepare;
  // Written behind Directory "." (at 1000) and File "GOOD.TXT" (at 1026).
  std::function<void(PayloadWriter&)> records;
  // Expected stderr, one line per refused record, separated by '\n' and without the "velk-pack: "
  // prefix, which the test adds to each line.
  std::string err;
};

void no_preparation(const fs::path&) {}

// The link target is relative to `out`, so it resolves to the sibling "outside" directory rather
// than anything inside the target.
void link_to_outside(const fs::path& out, const char* name) {
  fs::create_directory(out);
  fs::create_symlink("../outside", out / name);
}

// Record 3 always starts at 1056: GOOD.TXT's record at 1026 takes 26 bytes of header plus the 4
// bytes of "good"; a following record without data starts 26 bytes later, at 1082.
const HostileCase kHostileCases[] = {
    {"FileGoesUp", no_preparation,
     [](PayloadWriter& w) { w.file("..\\EVIL", 0, 0, test::bytes_of("x")); },
     std::string("record 3 at offset 1056 (File \"..\\EVIL\"): refused: "
                 "\".\\..\\EVIL") +
         kGoes},
    {"DirectoryGoesUp", no_preparation,
     [](PayloadWriter& w) {
       // A path that climbs out is refused as a whole; the Touch joined onto it is refused too,
       // and its report shows the joined path.
       w.directory("A\\..\\..");
       w.touch("EVIL", kMay2024, kHalfPastNine);
     },
     std::string("record 3 at offset 1056 (Directory \"A\\..\\..\"): "
                 "refused: \"A\\..\\..") +
         kGoes +
         "\nrecord 4 at offset 1082 (Touch \"EVIL\"): refused: "
         "\"A\\..\\..\\EVIL" +
         kGoes},
    {"AbsoluteDirectory", no_preparation,
     [](PayloadWriter& w) {
       w.directory("\\TMP");
       w.file("EVIL", 0, 0, {});
     },
     std::string("record 3 at offset 1056 (Directory \"\\TMP\"): refused: "
                 "\"\\TMP") +
         kAbsolute +
         "\nrecord 4 at offset 1082 (File \"EVIL\"): refused: "
         "\"\\TMP\\EVIL" +
         kAbsolute},
    {"DrivePrefix", no_preparation,
     [](PayloadWriter& w) { w.directory("C:\\"); },
     "record 3 at offset 1056 (Directory \"C:\\\"): refused: \"C:\\\" "
     "starts with a drive; names are relative to the install directory"},
    {"DirectoryThroughLink",
     [](const fs::path& out) { link_to_outside(out, "LINK"); },
     [](PayloadWriter& w) {
       // The existing link is neither followed nor replaced, so the Directory record fails, and
       // then File "EVIL" cannot be placed under it either.
       w.directory("LINK");
       w.file("EVIL", 0, 0, test::bytes_of("x"));
     },
     "record 3 at offset 1056 (Directory \"LINK\"): cannot create the "
     "directory: something else has that name\n"
     "record 4 at offset 1082 (File \"EVIL\"): cannot enter \"LINK\": it is "
     "a symbolic link"},
    {"TouchThroughLink",
     [](const fs::path& out) {
       fs::create_directory(out);
       // The reason printed is the system's text for ELOOP: the link is not followed, so the stamp
       // never reaches target.txt.
       fs::create_symlink("../outside/target.txt", out / "T.TXT");
     },
     [](PayloadWriter& w) { w.touch("T.TXT", kMay2024, kHalfPastNine); },
     "record 3 at offset 1056 (Touch \"T.TXT\"): cannot write the file: Too "
     "many levels of symbolic links"},
    // A name's control bytes reach the terminal as their glyphs.
    {"EscapeBytesInAName",
     [](const fs::path& out) {
       fs::create_directory(out);
       // A regular file holds the escape name, so entering it as a directory fails with ENOTDIR;
       // the report prints the ESC byte as the three-byte UTF-8 glyph the expected text holds, so
       // the escape never reaches the terminal.
       test::write_file(out / "\x1B[2J", "");
     },
     [](PayloadWriter& w) { w.directory("\x1B[2J\\SUB"); },
     "record 3 at offset 1056 (Directory \"\xE2\x86\x90[2J\\SUB\"): cannot "
     "enter \"\xE2\x86\x90[2J\": Not a directory"},
};

// Everything in `root` but the target directory "out".
test::Tree tree_outside_target(const fs::path& root) {
  // The keys are relative paths with '/' between their parts.
  test::Tree tree = test::capture_tree(root);
  std::erase_if(tree, [](const auto& entry) {
    // Testing for "out/" rather than "out" keeps entries such as "outside/target.txt", whose name
    // merely begins with the same three letters.
    return entry.first == "out" || entry.first.starts_with("out/");
  });
  return tree;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileNameTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileNameTest, IsRefusedAndNothingLandsOutside) {
  TempDir dir;
  fs::create_directory(dir / "outside");
  test::write_file(dir / "outside" / "target.txt", "keep me");
  // A fixed, old time, so that any stamp that reached the file outside would change the captured
  // tree.
  test::set_modified(dir / "outside" / "target.txt", 1000000000);
  GetParam().prepare(dir / "out");
  // A 1000-byte stub puts the first record at offset 1000, which is where the offsets in the
  // expected messages start.
  InstallerImage image(1000);
  image.writer().directory(".");
  image.writer().file("GOOD.TXT", 0, 0, test::bytes_of("good"));
  GetParam().records(image.writer());
  image.save(dir / "setup");
  test::Tree outside_before = tree_outside_target(dir.path());

  test::PackResult result =
      run_pack({"extract", (dir / "setup").string(), (dir / "out").string()});

  // Status 1 although GOOD.TXT is written: extraction goes on past a refused record and reports
  // the failure at the end.
  EXPECT_EQ(1, result.status);
  std::string expected;
  // Splits `err` at each '\n' and prefixes each piece; for "a\nb", the first pass ends at 1 and
  // yields "velk-pack: a\n", the second finds no newline, clamps to 3 and yields "velk-pack: b\n",
  // and `at` becomes 4, ending the loop.
  for (size_t at = 0; at <= GetParam().err.size();) {
    size_t end = std::min(GetParam().err.find('\n', at), GetParam().err.size());
    expected += "velk-pack: " + GetParam().err.substr(at, end - at) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(expected, result.err);
  EXPECT_EQ("good", test::read_file(dir / "out" / "GOOD.TXT"));
  EXPECT_EQ(outside_before, tree_outside_target(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest,
                         ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return info.param.name; });

// Extract makes what a fresh installation would: the later of two records for one file wins, modes
// are ignored, and Execute and Delete records are counted but not carried out.
TEST(PackExtractTest, LaterRecordsWinAndNothingIsRunOrDeleted) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  fs::create_directory(dir / "out");
  // An existing installation: a fresh one is made all the same.
  test::write_file(dir / "out" / "CONFIG.DAT", "old");
  InstallerImage image(1000);
  PayloadWriter& w = image.writer();
  w.mode(RecordKind::KeepExisting);
  w.directory(".");
  w.file("CONFIG.DAT", kMay2024, kHalfPastNine, test::bytes_of("new"));
  w.file("A.TXT", kMay2024, kHalfPastNine, test::bytes_of("first"));
  w.file("A.TXT", kMay2024, kHalfPastNine, test::bytes_of("second"));
  // Records after a Directory record are placed relative to it, so B.TXT is touched into SUB.
  w.directory("SUB");
  w.execute("touch RAN");
  w.remove("CONFIG.DAT");
  w.touch("B.TXT", kMay2024, kHalfPastNine);
  image.save(dir / "setup");

  test::PackResult result =
      run_pack({"extract", (dir / "setup").string(), (dir / "out").string()});

  EXPECT_EQ(0, result.status) << result.err;
  // Three files because each File record counts, A.TXT twice; one new directory because "."
  // already existed and only SUB was made.
  EXPECT_EQ((dir / "out").string() +
                ": 3 files, 1 new directory, 1 touched; 2 Execute and "
                "Delete records not carried out\n",
            result.out);
  long long may = test::local_epoch("UTC", 2024, 5, 1, 9, 30, 0);
  // Directories appear as "<dir>" with time 0; the tree holds no RAN, so the Execute record never
  // ran.
  test::Tree expected = {
      {"A.TXT", {"second", may}},
      {"CONFIG.DAT", {"new", may}},
      {"SUB", {"<dir>", 0}},
      {"SUB/B.TXT", {"", may}},
  };
  EXPECT_EQ(expected, test::capture_tree(dir / "out"));
}

TEST(PackExtractTest, DamagedInstallerIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  InstallerImage image(1000);
  image.writer().directory("SUB");
  // Only the header is written, claiming 100 bytes, so the whole data area lies beyond the
  // trailer.
  image.writer().file_header("A.TXT", 0, 0, 100);  // no data follows
  image.save(dir / "setup");

  test::PackResult result =
      run_pack({"extract", (dir / "setup").string(), (dir / "out").string()});

  EXPECT_EQ(1, result.status);
  EXPECT_EQ("velk-pack: " + (dir / "setup").string() +
                ": damaged or not an installer: record 2 at offset 1026: "
                "File size 100 runs 100 bytes past the trailer\n",
            result.err);
  // The image is checked from end to end before extraction starts, so a damaged installer leaves
  // not even the target directory behind.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

struct PlantedCase {
  const char* name;
  // Puts something at "out/T.TXT", beside "outside/target.txt".
  std::function<void(const fs::path& dir)> plant;
  const char* contents_after;  // of T.TXT once touched
};

// A hard link shares its inode with the file outside, so stamping it in place would change that
// file; opening a FIFO to write would block; only a file of the target's own is stamped in place
// and keeps its contents.
const PlantedCase kPlantedCases[] = {
    {"HardLinkToAFileOutside",
     [](const fs::path& dir) {
       fs::create_hard_link(dir / "outside" / "target.txt",
                            dir / "out" / "T.TXT");
     },
     ""},
    {"Fifo",
     [](const fs::path& dir) {
       mkfifo((dir / "out" / "T.TXT").c_str(), 0644);
     },
     ""},
    {"FileOfItsOwn",
     [](const fs::path& dir) { test::write_file(dir / "out" / "T.TXT", "mine"); },
     "mine"},
};

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << c.name; }

class TouchOverPlantedTest : public ::testing::TestWithParam<PlantedCase> {};

// A file that only the target holds is stamped; anything else is replaced
// by a new file, so the stamp never reaches outside and nothing blocks.
TEST_P(TouchOverPlantedTest, StampsOnlyAFileOfTheTargetsOwn) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  fs::create_directory(dir / "outside");
  fs::create_directory(dir / "out");
  test::write_file(dir / "outside" / "target.txt", "keep me");
  test::set_modified(dir / "outside" / "target.txt", 1000000000);
  GetParam().plant(dir.path());
  InstallerImage image(1000);
  // A Touch record with no Directory record before it, aimed straight at the planted T.TXT.
  image.writer().touch("T.TXT", kMay2024, kHalfPastNine);
  image.save(dir / "setup");
  // Only "outside": reading what was planted could wait on the FIFO.
  test::Tree outside_before = test::capture_tree(dir / "outside");

  test::PackResult result =
      run_pack({"extract", (dir / "setup").string(), (dir / "out").string()});

  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(outside_before, test::capture_tree(dir / "outside"));
  struct stat info;
  // lstat reports the entry itself, not what a link might point to.
  ASSERT_EQ(0, lstat((dir / "out" / "T.TXT").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // A link count of 1 shows the hard link was broken by a replacement file rather than written
  // through.
  EXPECT_EQ(1u, info.st_nlink);
  test::TreeEntry expected{GetParam().contents_after,
                           test::local_epoch("UTC", 2024, 5, 1, 9, 30, 0)};
  EXPECT_EQ(expected, test::capture_tree(dir / "out").at("T.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Planted, TouchOverPlantedTest,
                         ::testing::ValuesIn(kPlantedCases),
                         [](const auto& info) { return info.param.name; });

TEST(PackExtractTest, LeavesAStampOfADayNoCalendarHasAlone) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  // The day field holds 30 and the month field 2, a day February never has.
  constexpr uint16_t kFebruary30 = 44 << 9 | 2 << 5 | 30;  // 2024
  InstallerImage image(1000);
  image.writer().file("A.TXT", kFebruary30, kHalfPastNine,
                      test::bytes_of("a"));
  image.writer().touch("B.TXT", kFebruary30, kHalfPastNine);
  image.save(dir / "setup");
  // Read before the run; a modification time at or after it means the file got the time it was
  // written.
  long long started = time(nullptr);

  test::PackResult result =
      run_pack({"extract", (dir / "setup").string(), (dir / "out").string()});

  EXPECT_EQ(0, result.status) << result.err;
  // Not moved on to 1 March: as written, now.
  EXPECT_GE(test::modification_time(dir / "out" / "A.TXT"), started);
  EXPECT_GE(test::modification_time(dir / "out" / "B.TXT"), started);
}

}  // namespace
}  // namespace velk
