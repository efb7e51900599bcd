// The built installer killed at every system call it makes, at random
// moments inside a large member, and stopped by a full disk; then run again
// in the same directory. The re-run ends with the tree that one
// uninterrupted run leaves, or does not report success and keeps the
// installer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "installer/installer.h"
#include "tests/support/e2e.h"
#include "tests/support/interrupted_package.h"
#include "tests/support/program_run.h"
#include "tests/support/small_disk.h"
#include "tests/support/tree_text.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::ProgramResult;
using test::ProgramRun;
using test::TempDir;
namespace fs = std::filesystem;

// Four chunks: the copy takes several calls, each a point to be killed at.
constexpr size_t kConfigSize = 4 * 12574 - 100;
const std::set<std::string> kNotInstalled = {"SETUP"};

struct Scenario {
  const char* what;
  bool update;
};
const Scenario kScenarios[] = {{"fresh install", false}, {"update", true}};

// The installer as SETUP in `setup_dir` (by default `dir`), and what stood
// in `dir` before it ran.
void prepare(const fs::path& dir, const Scenario& scenario,
             size_t config_size = kConfigSize, fs::path setup_dir = {}) {
  InstallerImage image{test::stub_bytes()};
  test::write_interrupted_package(image.writer(), config_size);
  image.save((setup_dir.empty() ? dir : setup_dir) / "SETUP", true);
  if (!scenario.update) return;
  for (const auto& [name, bytes] : test::installed_before()) {
    test::write_file(dir / name, bytes);
    // Old files with their own old times, the same in every directory.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
  }
}

std::string clean_tree(const Scenario& scenario, size_t config_size) {
  TempDir dir;
  prepare(dir.path(), scenario, config_size);
  ProgramResult result = test::run_setup(dir.path());
  EXPECT_TRUE(test::exited_with(result, 0)) << result.err;
  return test::tree_text(dir.path());
}

// After the interrupted run: either it had got as far as deleting the
// installer, and the files are all in place; or a re-run completes them.
void expect_taken_up(const fs::path& dir, const std::string& expected,
                     const std::string& what) {
  if (!fs::exists(dir / "SETUP")) {
    // Killed between deleting itself and removing its run marker.
    std::set<std::string> markers = test::names_starting(dir, ".velk-run-");
    EXPECT_EQ(expected, test::tree_text(dir, markers)) << what;
    return;
  }
  ProgramResult rerun = test::run_setup(dir);
  EXPECT_TRUE(test::exited_with(rerun, 0)) << what << ": " << rerun.status;
  EXPECT_EQ(expected, test::tree_text(dir)) << what;
}

// The system calls of a clean run in order, each with its count so far:
// strace's injection counts each call by name.
std::vector<std::pair<std::string, int>> system_calls_of_a_run(
    const Scenario& scenario) {
  TempDir dir;
  prepare(dir.path(), scenario);
  std::string log = (dir / "strace.log").string();
  ProgramRun run;
  run.arguments = {"strace", "-qq", "-o", log, "./SETUP"};
  run.directory = dir.path().string();
  EXPECT_TRUE(test::exited_with(test::run_program(run), 0));
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> seen;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t paren = line.find('(');
    if (paren == std::string::npos || line[0] == '+' || line[0] == '-')
      continue;
    std::string name = line.substr(0, paren);
    calls.emplace_back(name, ++seen[name]);
  }
  return calls;
}

TEST(InterruptedInstallTest, KilledAtEverySystemCallTheRerunEndsAsOneCleanRun) {
  if (std::string why = test::why_no_strace(); !why.empty())
    GTEST_SKIP() << why;
  for (const Scenario& scenario : kScenarios) {
    std::string expected = clean_tree(scenario, kConfigSize);
    std::vector<std::pair<std::string, int>> calls =
        system_calls_of_a_run(scenario);
    ASSERT_GT(calls.size(), 50u);
    for (const auto& [name, occurrence] : calls) {
      TempDir dir;
      prepare(dir.path(), scenario);
      ProgramRun killed;
      killed.arguments = {"strace", "-qq", "-o", "/dev/null", "-e",
                          "inject=" + name + ":signal=SIGKILL:when=" +
                              std::to_string(occurrence),
                          "./SETUP"};
      killed.directory = dir.path().string();
      test::run_program(killed);
      expect_taken_up(dir.path(), expected,
                      std::string(scenario.what) + ", killed at " + name +
                          " #" + std::to_string(occurrence));
      if (HasFailure()) return;  // one broken case tells it all
    }
  }
}

TEST(InterruptedInstallTest, KilledAtRandomMomentsInALargeMember) {
  constexpr size_t kLarge = 24u << 20;
  std::mt19937 random(20240501);
  for (const Scenario& scenario : kScenarios) {
    std::string expected = clean_tree(scenario, kLarge);
    // How long a clean run takes: the kills fall inside it.
    TempDir timed;
    prepare(timed.path(), scenario, kLarge);
    auto start = std::chrono::steady_clock::now();
    test::run_setup(timed.path());
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    for (int i = 0; i < 5; ++i) {
      TempDir dir;
      prepare(dir.path(), scenario, kLarge);
      ProgramRun killed;
      killed.arguments = {(dir / "SETUP").string()};
      killed.directory = dir.path().string();
      killed.kill_after = std::chrono::microseconds(
          std::uniform_int_distribution<long>(1, span.count())(random));
      test::run_program(killed);
      expect_taken_up(dir.path(), expected,
                      std::string(scenario.what) + ", killed after " +
                          std::to_string(killed.kill_after.count()) + " us");
    }
  }
}

TEST(InterruptedInstallTest, DiskFullThenFreedTheRerunCompletesTheInstall) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // More than the small disk holds.
  constexpr size_t kLargeConfig = 300000;
  for (const Scenario& scenario : kScenarios) {
    std::string expected = clean_tree(scenario, kLargeConfig);
    TempDir dir;
    test::SmallDisk disk(dir / "small", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // The installer outside the small disk; the files go onto it. For an
    // update, the old files fill it so that the new PROG.EXE cannot fit.
    prepare(dir / "small", scenario, kLargeConfig, dir.path());
    if (scenario.update)
      test::write_file(dir / "small" / "FILLER", std::string(240000, 'x'));
    ProgramRun run;
    run.arguments = {(dir / "SETUP").string()};
    run.directory = (dir / "small").string();
    ProgramResult first = test::run_program(run);
    EXPECT_TRUE(test::exited_with(first, kExitFilesFailed)) << scenario.what;
    ASSERT_TRUE(fs::exists(dir / "SETUP")) << scenario.what;

    ASSERT_TRUE(disk.resize("4m"));
    fs::remove(dir / "small" / "FILLER");
    ProgramResult second = test::run_program(run);
    EXPECT_TRUE(test::exited_with(second, 0)) << scenario.what << second.err;
    EXPECT_FALSE(fs::exists(dir / "SETUP")) << scenario.what;
    EXPECT_EQ(expected, test::tree_text(dir / "small")) << scenario.what;
  }
}

TEST(InterruptedInstallTest, ADirectoryThatCannotHoldTheRunMarkerGetsNothing) {
  TempDir dir;
  prepare(dir.path(), kScenarios[0]);
  ProgramRun run;
  run.arguments = {(dir / "SETUP").string()};
  run.directory = dir.path().string();
  std::optional<test::User> user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << "no unprivileged user here";
  test::run_as(&run, *user);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read |
                                  fs::perms::group_exec |
                                  fs::perms::others_read |
                                  fs::perms::others_exec);
  std::string before = test::tree_text(dir.path());
  ProgramResult result = test::run_program(run);
  EXPECT_TRUE(test::exited_with(result, kExitFilesFailed)) << result.status;
  EXPECT_EQ(
      "velk-install: cannot create .velk-run-fresh in this directory. "
      "Nothing was installed; make the directory writable and run " +
          (dir / "SETUP").string() + " again.\n",
      result.err);
  EXPECT_EQ(before, test::tree_text(dir.path()));
}

}  // namespace
}  // namespace velk
