// Reads of the installer's own file that fail or come up short: the walk
// keeps to the record chain the structure check proved, member data never
// acts as a record, and no run with something missing ends in success.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using Strings = std::vector<std::string>;

constexpr size_t kStub = 1000;
// Where the records of the image below start.
constexpr int64_t kFirstRecord = kStub;
constexpr int64_t kBaitData = kFirstRecord + 26;
// Larger than the read-ahead window, so that its later chunks are read on
// their own.
constexpr size_t kBaitSize = 8 * kChunkSize;
static_assert(kBaitSize > kWindowSize + kChunkSize);
// The last byte of the first chunk that the window read with record 1 does
// not hold whole: that chunk is read on its own.
constexpr int64_t kDirectChunk = kBaitData + 6 * kChunkSize - 1;

// Member data that holds records at every chunk boundary: a walk that lost
// its place would run the command and delete the user's file.
std::vector<unsigned char> bait_member() {
  std::vector<unsigned char> data = test::pattern(kBaitSize);
  std::vector<unsigned char> records;
  PayloadWriter writer(append_to(records), 0);
  writer.execute("echo INJECTED");
  writer.remove("KEEP.TXT");
  for (size_t at = kChunkSize; at < kBaitSize; at += kChunkSize)
    std::memcpy(data.data() + at, records.data(), records.size());
  return data;
}

// OW D:. F:BAIT.DAT F:NEXT.TXT
InstallerImage baited_installer() {
  InstallerImage image(kStub);
  image.writer().file("BAIT.DAT", 0x21, 0, bait_member());
  image.writer().file("NEXT.TXT", 0x21, 0, test::bytes_of("next"));
  return image;
}

constexpr int64_t kNextRecord = kBaitData + kBaitSize;

struct Fault {
  const char* what;
  // The first read of the walk (after the structure check) that takes in
  // this byte misbehaves.
  int64_t byte;
  long result;                  // -1 fails it; otherwise the bytes it gives
  Strings failed;               // names listed as not written
  const char* headline;         // row 12 starts with it
  bool next_installed;
};

constexpr char kFileFailed[] =
    "Installation incomplete: 1 file could not be written.";

TEST(ReadFaultTest, WalkKeepsToTheProvenChainAndNeverClaimsSuccess) {
  const Fault faults[] = {
      {"a chunk read on its own fails", kDirectChunk, -1, {"BAIT.DAT"},
       kFileFailed, true},
      {"a chunk read on its own comes up short", kDirectChunk, 100,
       {"BAIT.DAT"}, kFileFailed, true},
      {"the last chunk fails", kBaitData + 7 * kChunkSize, -1, {"BAIT.DAT"},
       kFileFailed, true},
      {"the window with record 1 fails", kFirstRecord, -1, {},
       "Installation incomplete: installer unreadable at record 1.", false},
      {"the window with record 2 fails", kNextRecord, -1, {},
       "Installation incomplete: installer unreadable at record 2.", false},
      {"the window with record 2 comes up short", kNextRecord, 10, {},
       "Installation incomplete: installer unreadable at record 2.", false},
  };
  for (const Fault& f : faults) {
    InstallerRun run;
    run.files.write("KEEP.TXT", "the user's");
    bool struck = false;
    run.files.fault_archive_read = [&](int, int64_t offset,
                                       size_t count) -> std::optional<long> {
      // The structure check is over once the layout is drawn.
      bool walking = run.console.clears > 0;
      bool covers = offset <= f.byte &&
                    f.byte < offset + static_cast<int64_t>(count);
      if (struck || !walking || !covers) return std::nullopt;
      struck = true;
      return f.result;
    };
    InstallerImage image = baited_installer();
    EXPECT_EQ(kExitFilesFailed, run.run(image)) << f.what;

    EXPECT_TRUE(struck) << f.what;
    EXPECT_TRUE(run.processes.commands.empty()) << f.what;
    EXPECT_EQ("the user's", run.files.read("KEEP.TXT")) << f.what;
    EXPECT_EQ(f.next_installed, run.files.exists("NEXT.TXT")) << f.what;
    if (f.next_installed) {
      EXPECT_EQ("next", run.files.read("NEXT.TXT")) << f.what;
    }
    EXPECT_TRUE(run.installer_kept()) << f.what;
    EXPECT_EQ(0u, run.console.row(12).find(f.headline)) << f.what;
    for (size_t i = 0; i < f.failed.size(); ++i)
      EXPECT_EQ(0u, run.console.row(13 + static_cast<int>(i))
                        .find("  " + f.failed[i]))
          << f.what;
  }
}

TEST(ReadFaultTest, EveryReadOfTheWalkFailingInTurnNeverEndsInSuccess) {
  // Count the walk's reads in a clean run, then fail each one in turn.
  InstallerRun clean;
  InstallerImage image = baited_installer();
  ASSERT_EQ(0, clean.run(image));
  int reads = static_cast<int>(clean.files.calls_starting("archive read").size());
  for (int n = 1; n <= reads; ++n) {
    InstallerRun run;
    run.files.write("KEEP.TXT", "the user's");
    run.files.fault_archive_read = [n](int call, int64_t,
                                       size_t) -> std::optional<long> {
      if (call != n) return std::nullopt;
      return -1;
    };
    int status = run.run(image);
    EXPECT_NE(0, status) << "read " << n;
    EXPECT_TRUE(run.installer_kept()) << "read " << n;
    EXPECT_TRUE(run.processes.commands.empty()) << "read " << n;
    EXPECT_EQ("the user's", run.files.read("KEEP.TXT")) << "read " << n;
  }
}

}  // namespace
}  // namespace velk
