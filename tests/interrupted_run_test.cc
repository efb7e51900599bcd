// Runs stopped at every point, as by a kill, a power cut or a full disk,
// then run again: the re-run ends with the tree one uninterrupted run would
// have left, or it says the installation is incomplete and the installer
// stays. Never does it report success over a broken tree.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/installer_run.h"
#include "tests/support/interrupted_package.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using test::MemoryFileSystem;

// CONFIG.DAT takes several chunks: a run can stop inside it.
constexpr size_t kConfigSize = 3 * kChunkSize + 100;

InstallerImage package() {
  InstallerImage image;
  test::write_interrupted_package(image.writer(), kConfigSize);
  return image;
}

// The tree, one line a file or directory: what the comparison needs, and
// what a failure shows.
std::string describe(const MemoryFileSystem& files) {
  std::string out;
  for (const auto& [path, node] : files.tree()) {
    if (path == files.archive_path) continue;
    out += path;
    if (node.directory) {
      out += "/\n";
      continue;
    }
    out += " " + std::to_string(node.bytes.size()) + " bytes #" +
           std::to_string(std::hash<std::string>{}(node.bytes) % 100000) +
           " stamp " + std::to_string(node.date) + "." +
           std::to_string(node.time) + (node.read_only ? " read-only" : "") +
           "\n";
  }
  return out;
}

struct Scenario {
  const char* what;
  bool update;
};
const Scenario kScenarios[] = {{"fresh install", false}, {"update", true}};

void prepare(InstallerRun& run, const Scenario& scenario) {
  if (!scenario.update) return;
  for (const auto& [name, bytes] : test::installed_before())
    run.files.write(name, bytes);
}

// The tree one uninterrupted run leaves, and how many calls it makes.
std::string clean_result(const Scenario& scenario, long* calls) {
  InstallerRun run;
  prepare(run, scenario);
  InstallerImage image = package();
  EXPECT_EQ(0, run.run(image)) << scenario.what;
  *calls = run.files.calls_made();
  return describe(run.files);
}

// The promise after an interruption: when the killed run got as far as
// deleting the installer it was done; otherwise the re-run (given) ends in
// success with the clean tree.
void expect_taken_up(InstallerRun& run, const std::string& expected,
                     const std::function<int()>& rerun,
                     const std::string& what) {
  if (!run.installer_kept()) {
    // Killed between deleting itself and removing the run marker.
    std::string tree = describe(run.files);
    std::string marker = ".velk-run-";
    size_t at = tree.find(marker);
    if (at != std::string::npos) tree.erase(at, tree.find('\n', at) - at + 1);
    EXPECT_EQ(expected, tree) << what;
    return;
  }
  EXPECT_EQ(0, rerun()) << what;
  EXPECT_FALSE(run.installer_kept()) << what;
  EXPECT_EQ(expected, describe(run.files)) << what;
}

TEST(InterruptedRunTest, KilledAfterAnyCallTheRerunEndsAsOneCleanRun) {
  for (const Scenario& scenario : kScenarios) {
    long calls = 0;
    std::string expected = clean_result(scenario, &calls);
    ASSERT_GT(calls, 20);
    for (long n = 0; n < calls; ++n) {
      InstallerRun run;
      prepare(run, scenario);
      run.files.die_after_calls = n;
      InstallerImage image = package();
      run.run(image);
      ASSERT_TRUE(run.files.died()) << n;
      run.files.restart();
      expect_taken_up(run, expected, [&run] { return run.run_saved(); },
                      std::string(scenario.what) + ", killed after call " +
                          std::to_string(n));
    }
  }
}

TEST(InterruptedRunTest, ARerunKilledInTurnIsTakenUpByTheNext) {
  for (const Scenario& scenario : kScenarios) {
    long calls = 0;
    std::string expected = clean_result(scenario, &calls);
    for (long n = 0; n < calls; n += 5) {
      for (long m : {0L, 3L, 10L, 40L}) {
        InstallerRun run;
        prepare(run, scenario);
        run.files.die_after_calls = n;
        InstallerImage image = package();
        run.run(image);
        run.files.restart();
        if (!run.installer_kept()) continue;
        run.files.die_after_calls = m;
        run.run_saved();
        run.files.restart();
        expect_taken_up(run, expected, [&run] { return run.run_saved(); },
                        std::string(scenario.what) + ", killed after call " +
                            std::to_string(n) + " and again after " +
                            std::to_string(m));
      }
    }
  }
}

TEST(InterruptedRunTest, AfterAFailedWriteTheRunSaysSoAndARerunCompletesIt) {
  // A full disk fails one write, or cuts it short; the disk is then freed.
  for (const Scenario& scenario : kScenarios) {
    long calls = 0;
    std::string expected = clean_result(scenario, &calls);
    for (bool short_write : {false, true}) {
      for (int failing = 1;; ++failing) {
        InstallerRun run;
        prepare(run, scenario);
        bool struck = false;
        run.files.fault_write = [failing, short_write, &struck](
                                    int n, size_t count) -> std::optional<long> {
          if (n != failing) return std::nullopt;
          struck = true;
          return short_write ? static_cast<long>(count / 2) : -1;
        };
        InstallerImage image = package();
        int status = run.run(image);
        if (!struck) break;  // every write has had its turn
        std::string what = std::string(scenario.what) + ", write " +
                           std::to_string(failing) +
                           (short_write ? " cut short" : " failed");
        EXPECT_EQ(kExitFilesFailed, status) << what;
        ASSERT_TRUE(run.installer_kept()) << what;
        run.files.fault_write = nullptr;
        run.files.restart();
        expect_taken_up(run, expected, [&run] { return run.run_saved(); },
                        what);
      }
    }
  }
}

TEST(InterruptedRunTest, TheRerunKeepsTheDecisionWhateverConfigDatBecame) {
  // The first, fresh run wrote CONFIG.DAT in an Overwrite section and was
  // killed inside it: CONFIG.DAT now stands half written. The re-run still
  // installs as fresh, so the KeepExisting section after it is carried out.
  InstallerImage image;
  image.writer().directory(".");
  image.writer().file("CONFIG.DAT", 0x21, 0, test::pattern(3 * kChunkSize));
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().file("USERS.DAT", 0x21, 0, test::bytes_of("users"));
  InstallerRun run;
  int writes = 0;
  run.files.fault_write = [&run, &writes](int, size_t) -> std::optional<long> {
    if (++writes == 2) run.files.die_after_calls = 0;
    return std::nullopt;
  };
  run.run(image);
  ASSERT_TRUE(run.files.died());
  ASSERT_EQ(2 * kChunkSize, run.files.read("CONFIG.DAT").size());
  run.files.fault_write = nullptr;
  run.files.restart();
  EXPECT_EQ(0, run.run_saved());
  EXPECT_EQ(test::pattern(3 * kChunkSize),
            test::bytes_of(run.files.read("CONFIG.DAT")));
  EXPECT_EQ("users", run.files.read("USERS.DAT"));
  EXPECT_FALSE(run.files.exists(".velk-run-fresh"));
}

}  // namespace
}  // namespace velk
