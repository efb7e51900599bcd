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
constexpr size_t kBaitSize = 3 * kChunkSize;

// Member data that holds records: a walk that lost its place would run the
// command and delete the user's file.
std::vector<unsigned char> bait_member() {
  std::vector<unsigned char> data = test::pattern(kBaitSize);
  std::vector<unsigned char> records;
  PayloadWriter writer(append_to(records), 0);
  writer.execute("echo INJECTED");
  writer.remove("KEEP.TXT");
  std::memcpy(data.data() + kChunkSize, records.data(), records.size());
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
  int64_t offset;  // the archive read at this offset misbehaves
  long result;     // -1 fails it; otherwise the bytes it gives
  // After the structure check's reads: the walk's own read of that offset.
  int occurrence;
  Strings failed;              // names listed as not written
  const char* headline;        // row 12 starts with it
  bool next_installed;
};

TEST(ReadFaultTest, WalkKeepsToTheProvenChainAndNeverClaimsSuccess) {
  const Fault faults[] = {
      {"second chunk fails", kBaitData + kChunkSize, -1, 1, {"BAIT.DAT"},
       "Installation incomplete: 1 file could not be written.", true},
      {"second chunk comes up short", kBaitData + kChunkSize, 100, 1,
       {"BAIT.DAT"}, "Installation incomplete: 1 file could not be written.",
       true},
      {"first chunk fails", kBaitData, -1, 1, {"BAIT.DAT"},
       "Installation incomplete: 1 file could not be written.", true},
      {"last chunk fails", kBaitData + 2 * kChunkSize, -1, 1, {"BAIT.DAT"},
       "Installation incomplete: 1 file could not be written.", true},
      // The check reads each record once; the walk's read is the second.
      {"a record read fails", kNextRecord, -1, 2, {},
       "Installation incomplete: installer unreadable at record 2.", false},
      {"a record read comes up short", kNextRecord, 10, 2, {},
       "Installation incomplete: installer unreadable at record 2.", false},
  };
  for (const Fault& f : faults) {
    InstallerRun run;
    run.files.write("KEEP.TXT", "the user's");
    int seen = 0;
    run.files.fault_archive_read = [&f, &seen](int, int64_t offset,
                                               size_t) -> std::optional<long> {
      if (offset != f.offset || ++seen != f.occurrence) return std::nullopt;
      return f.result;
    };
    InstallerImage image = baited_installer();
    EXPECT_EQ(kExitFilesFailed, run.run(image)) << f.what;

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
