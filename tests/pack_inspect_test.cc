// velk-pack list and verify: what they show of a sound installer, and the
// precise reason they give for a damaged one.
#include <gtest/gtest.h>

#include <functional>

#include "payload/format.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::run_pack;
using test::TempDir;

// 2024-05-01 09:30:00 and 2107-12-31 23:59:58 as packed words.
constexpr uint16_t kMay2024 = 0x58A1, kHalfPastNine = 0x4BC0;
// Both records and the listing below use these words; the listing must show them as 2107-12-31
// 23:59:58, the existing comment's date.
constexpr uint16_t kLastDay = 0xFF9F, kLastSecond = 0xBF7D;

// Offsets follow from 26-byte records plus their data: README.TXT at 1052 ends at 1086, and the
// 12574-byte file at 1112 ends at 13712; the summary counts 13 records, three File records and 8 +
// 12574 + 0 = 12582 data bytes.
TEST(PackListTest, ShowsEveryRecordThenTheSummary) {
  TempDir dir;
  InstallerImage image(1000);
  PayloadWriter& w = image.writer();
  w.mode(RecordKind::Overwrite);
  w.directory(".");
  w.file("README.TXT", kMay2024, kHalfPastNine, test::bytes_of("read me\n"));
  w.directory("DOCS\\OLD");
  // A high byte and an ESC byte; the listing shows each as a glyph in UTF-8 rather than as the
  // byte itself.
  w.file("\x8E\x1B.TXT", kLastDay, kLastSecond, test::pattern(12574));
  w.directory(".");
  w.mode(RecordKind::KeepExisting);
  w.file("CONFIG.DAT", kMay2024, kHalfPastNine, {});
  w.mode(RecordKind::Overwrite);
  w.execute("sh PATCH.SH");
  w.remove("PATCH.SH");
  w.touch("NEWS.TXT", kMay2024, kHalfPastNine);
  // A record of an unnamed kind is listed as "kind" and its number, with its text, and is counted
  // in the summary, not rejected.
  w.record(make_record(static_cast<RecordKind>(3), "IGNORED"));
  image.save(dir / "setup");

  test::PackResult result = run_pack({"list", (dir / "setup").string()});

  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(
      " 1000  Overwrite\n"
      " 1026  Directory     .\n"
      " 1052  File          README.TXT       2024-05-01 09:30:00      8\n"
      // Paths with '/' between their parts, as long names have them.
      " 1086  Directory     DOCS/OLD\n"
      // Control bytes show as their glyphs, never as themselves.
      " 1112  File          \xC3\x84\xE2\x86\x90.TXT           "
      "2107-12-31 23:59:58  12574\n"
      "13712  Directory     .\n"
      "13738  KeepExisting\n"
      "13764  File          CONFIG.DAT       2024-05-01 09:30:00      0  "
      "[update skips]\n"
      "13790  Overwrite\n"
      "13816  Execute       sh PATCH.SH\n"
      "13842  Delete        PATCH.SH\n"
      "13868  Touch         NEWS.TXT         2024-05-01 09:30:00\n"
      "13894  kind 3        IGNORED\n"
      "13 records, 3 files, 12582 data bytes, 1000 stub bytes\n"
      "[update ...]: what an update (CONFIG.DAT present) does differently\n",
      result.out);
}

// An exact time is shown as the date it names wherever the calendar of the
// system has one, years before 1 and after 9999 included, and as the moment
// itself, said to be out of range, where it has none.
TEST(PackListTest, ShowsEveryExactTimeAsItsDateOrAsOutOfRange) {
  // Year 2147485547 is the int maximum 2147483647 plus 1900, the most that the int tm_year field,
  // counted from 1900, can hold; one second later the time is shown as out of range.
  test::ScopedTimeZone zone("UTC");
  struct Case {
    int64_t seconds;
    const char* shown;
  } cases[] = {
      {INT64_MIN, "@-9223372036854775808 (out of range)"},
      {-62198755200, "-0001-01-01 00:00:00"},
      {-62167219200, "0000-01-01 00:00:00"},
      {-86400, "1969-12-31 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {0, "1970-01-01 00:00:00"},
      {1714555801, "2024-05-01 09:30:01"},
      {253402300800, "10000-01-01 00:00:00"},
      // The last second whose year the system's calendar counts.
      {67768036191676799, "2147485547-12-31 23:59:59"},
      {67768036191676800, "@67768036191676800 (out of range)"},
      {INT64_MAX, "@9223372036854775807 (out of range)"},
  };
  TempDir dir;
  InstallerImage image(1000);
  for (const Case& c : cases) {
    // Each exact time is followed by an empty File record, and the listing line of that file ends
    // with the time as shown and size 0.
    image.writer().exact_time(c.seconds);
    image.writer().file("A", kMay2024, kHalfPastNine, {});
  }
  image.save(dir / "setup");

  test::PackResult result = run_pack({"list", (dir / "setup").string()});

  ASSERT_EQ(0, result.status) << result.err;
  size_t at = 0;
  for (const Case& c : cases) {
    std::string line_end = std::string("  ") + c.shown + "  0\n";
    // Searching from the end of the previous match requires the cases to appear in table order.
    size_t found = result.out.find(line_end, at);
    EXPECT_NE(std::string::npos, found)
        << c.seconds << " is not shown as " << c.shown << " in\n"
        << result.out.substr(at);
    // `at` moves only on a match, so one missing line does not hide the checks of the lines after
    // it.
    if (found != std::string::npos) at = found + line_end.size();
  }
}

// A sound installer of 238 bytes: a 100-byte stub, Directory "." at 100,
// File "A" (10 bytes) at 126, File "B" (20 bytes) at 162, Execute at 208,
// the trailer at 234.
std::vector<unsigned char> small_installer() {
  InstallerImage image(100);
  image.writer().directory(".");
  image.writer().file("A", kMay2024, kHalfPastNine, test::pattern(10));
  image.writer().file("B", kMay2024, kHalfPastNine, test::pattern(20));
  image.writer().execute("sh X.SH");
  return image.finish();
}

using Bytes = std::vector<unsigned char>;

// Overwrites four bytes at `at` with `value` in little-endian order, the way the tests damage a
// field in place.
void set_le32(Bytes& bytes, size_t at, uint32_t value) {
  write_le32(value, bytes.data() + at);
}

struct VerifyCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  int status;
  const char* out;
  const char* err;  // after "velk-pack: setup: damaged or not an installer: "
};

// Offset 162 + 22 is File B's size field: 1000 moves its end to 188 + 1000 = 1188, which is 954
// past the trailer at 234; 21 moves the next record to 209, leaving only 25 bytes before the
// trailer, less than a 26-byte record. Cutting 10 bytes before the trailer leaves the Execute
// record 16 bytes; the last case reads its final four bytes, at 13 − 4 = 9, as the trailer.
const VerifyCase kVerifyCases[] = {
    {"Sound", [](Bytes&) {}, 0,
     "setup: sound, 4 records, 2 files, 30 data bytes, 100 stub bytes\n", ""},
    {"SizeRunsPastTrailer", [](Bytes& b) { set_le32(b, 162 + 22, 1000); }, 1,
     "",
     "record 3 at offset 162: File size 1000 runs 954 bytes past the "
     "trailer"},
    {"SizeShiftsTheWalk", [](Bytes& b) { set_le32(b, 162 + 22, 21); }, 1, "",
     "record 4 at offset 209: only 25 bytes before the trailer"},
    {"RecordCutShort", [](Bytes& b) { b.erase(b.end() - 14, b.end() - 4); }, 1,
     "", "record 4 at offset 208: only 16 bytes before the trailer"},
    {"TrailerPastItself", [](Bytes& b) { set_le32(b, 234, 0xFFFF); }, 1, "",
     "the trailer at offset 234 points at offset 65535, past itself"},
    {"TooShort", [](Bytes& b) { b = test::bytes_of("abc"); }, 1, "",
     "3 bytes is too short for the trailer"},
    {"NotAnInstaller", [](Bytes& b) { b = test::bytes_of("hello, world\n"); },
     1, "", "the trailer at offset 9 points at offset 174353522, past itself"},
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class PackVerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(PackVerifyTest, SaysWhereAndWhyAnInstallerIsDamaged) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  Bytes bytes = small_installer();
  GetParam().damage(bytes);
  test::write_bytes("setup", bytes);

  test::PackResult result = run_pack({"verify", "setup"});

  EXPECT_EQ(GetParam().status, result.status);
  EXPECT_EQ(GetParam().out, result.out);
  std::string err = GetParam().err;
  // An empty `err` means nothing may appear on stderr at all, not even the prefix.
  EXPECT_EQ(
      err.empty()
          ? ""
          : "velk-pack: setup: damaged or not an installer: " + err + "\n",
      result.err);
}

INSTANTIATE_TEST_SUITE_P(Variants, PackVerifyTest,
                         ::testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return info.param.name; });

// list validates the whole installer before printing anything, so a damaged one leaves stdout
// empty instead of a partial listing.
TEST(PackListTest, RefusesADamagedInstallerWithTheReason) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  Bytes bytes = small_installer();
  set_le32(bytes, 162 + 22, 1000);
  test::write_bytes("setup", bytes);

  test::PackResult result = run_pack({"list", "setup"});

  EXPECT_EQ(1, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(
      "velk-pack: setup: damaged or not an installer: record 3 at offset "
      "162: File size 1000 runs 954 bytes past the trailer\n",
      result.err);
}

// A path that names no installer: a directory in three cases and a missing file in the fourth,
// each of which must be reported with its own reason.
struct NotAnInstaller {
  std::vector<std::string> args;  // run beside a directory "dir"
  const char* message;
};

const NotAnInstaller kNotInstallers[] = {
    {{"list", "dir"},
     "dir: cannot read the installer: it is a directory, not a regular file"},
    {{"verify", "dir"},
     "dir: cannot read the installer: it is a directory, not a regular file"},
    {{"extract", "dir", "out"},
     "dir: cannot read the installer: it is a directory, not a regular file"},
    {{"list", "missing"},
     "missing: cannot read the installer: No such file or directory"},
};

void PrintTo(const NotAnInstaller& c, std::ostream* out) {
  *out << c.args[0] << ' ' << c.args[1];
}

class NotAnInstallerTest : public ::testing::TestWithParam<NotAnInstaller> {};

TEST_P(NotAnInstallerTest, IsNamedForWhatItIs) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  std::filesystem::create_directory("dir");

  test::PackResult result = run_pack(GetParam().args);

  EXPECT_EQ(1, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(std::string("velk-pack: ") + GetParam().message + "\n",
            result.err);
  // extract must not create DIR when the installer cannot even be read.
  EXPECT_FALSE(std::filesystem::exists("out"));
}

INSTANTIATE_TEST_SUITE_P(Paths, NotAnInstallerTest,
                         ::testing::ValuesIn(kNotInstallers));

}  // namespace
}  // namespace velk
