// What the finished installer leaves behind for its caller: the exit
// status when nobody reads its output, the signals its commands start
// with, and the dates of its files when a stored date is impossible.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "payload/format.h"
#include "platform/packed_stamp.h"
#include "tests/support/e2e.h"
#include "tests/support/program_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::ProgramResult;
using test::ProgramRun;
using test::TempDir;
namespace fs = std::filesystem;

// Writes the signals the command's shell ignores, as /proc shows them.
constexpr char kSignalScript[] = "grep SigIgn /proc/$$/status > SIG.TXT\n";

TEST(ExitStatusTest, AClosedStandardOutputEndsACompleteInstallWithZero) {
  // ./SETUP | true: the completion message meets a pipe nobody reads.
  TempDir dir;
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("SIG.SH", 0x21, 0, test::bytes_of(kSignalScript));
  image.writer().execute("sh SIG.SH");
  image.writer().file("A.TXT", 0x21, 0, test::bytes_of("a"));
  image.save(dir / "SETUP", true);

  ProgramRun run;
  run.arguments = {(dir / "SETUP").string()};
  run.directory = dir.path().string();
  run.stdout_closed = true;
  ProgramResult result = test::run_program(run);
  EXPECT_TRUE(test::exited_with(result, 0)) << result.status;
  EXPECT_EQ("a", test::read_file(dir / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir / "SETUP"));

  // The command starts with SIGPIPE at its default, whatever the installer
  // does with it.
  std::string line = test::read_file(dir / "SIG.TXT");
  ASSERT_EQ(0u, line.find("SigIgn:")) << line;
  unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(0u, ignored & (1ull << (SIGPIPE - 1))) << line;
}

TEST(ExitStatusTest, ImpossibleDatesLeaveTheFileUnstamped) {
  // 30 February and 31 April would come out as 1 March and 1 May.
  struct Case {
    const char* name;
    StampFields stamp;
    bool possible;
  } cases[] = {
      {"FEB30.TXT", {2021, 2, 30, 12, 0, 0}, false},
      {"APR31.TXT", {2021, 4, 31, 12, 0, 0}, false},
      {"FEB29.TXT", {2021, 2, 29, 12, 0, 0}, false},
      {"LEAP.TXT", {2020, 2, 29, 12, 0, 0}, true},
  };
  TempDir dir;
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  for (const Case& c : cases) {
    uint16_t date, time;
    pack_stamp(c.stamp, &date, &time);
    image.writer().file(c.name, date, time, test::bytes_of(c.name));
  }
  image.save(dir / "SETUP", true);
  long long before = time(nullptr);

  ProgramRun run;
  run.arguments = {(dir / "SETUP").string()};
  run.directory = dir.path().string();
  run.environment["TZ"] = "UTC0";
  ProgramResult result = test::run_program(run);
  EXPECT_TRUE(test::exited_with(result, 0)) << result.status;
  for (const Case& c : cases) {
    long long stamped = test::modification_time(dir / c.name);
    if (c.possible) {
      EXPECT_EQ(test::local_epoch("UTC0", c.stamp.year, c.stamp.month,
                                  c.stamp.day, 12, 0, 0),
                stamped)
          << c.name;
    } else {
      // The time it was written, not a date moved into the next month.
      EXPECT_GE(stamped, before - 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace velk
