// The built installer meeting faults it cannot prevent: a full disk, files
// it may not or cannot write, its own file unreadable, its terminal gone.
// Whatever happens, nothing that failed is reported as a success, the
// installer stays when files are missing, and the terminal's cursor is
// given back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "installer/installer.h"
#include "payload/format.h"
#include "tests/support/e2e.h"
#include "tests/support/small_disk.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtyOptions;
using test::PtySession;
using test::TempDir;
namespace fs = std::filesystem;

const std::string kCompleted = "Installation complete.";
constexpr fs::perms kReadAndEnter = fs::perms::owner_read |
                                    fs::perms::owner_exec |
                                    fs::perms::group_read |
                                    fs::perms::group_exec |
                                    fs::perms::others_read |
                                    fs::perms::others_exec;

// Permission bits bind everyone but root, so as root the installer runs as
// "nobody", with the directory open to it. False when that cannot be here.
bool run_unprivileged(PtyOptions& options, const TempDir& dir) {
  if (geteuid() != 0) return true;
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  options.user = std::make_pair(nobody->pw_uid, nobody->pw_gid);
  fs::permissions(dir.path(), fs::perms::all);
  return true;
}

// Members of two chunks and more: a failure can strike inside one.
std::vector<unsigned char> member(unsigned seed) {
  return test::pattern(2 * 12574 + 100, seed);
}

// The promise after files failed: status 1, the installer file kept as it
// was, the count on row 12 with the names below it, no word of completion,
// and the cursor visible again.
void expect_incomplete(PtySession& session, int status,
                       const fs::path& installer,
                       const std::vector<unsigned char>& installer_bytes,
                       const std::vector<std::string>& failed) {
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(kExitFilesFailed, WEXITSTATUS(status));
  EXPECT_EQ(installer_bytes, test::bytes_of(test::read_file(installer)));
  std::string count = "Installation incomplete: " +
                      std::to_string(failed.size()) + " file" +
                      (failed.size() == 1 ? "" : "s") +
                      " could not be written.";
  EXPECT_EQ(0u, session.row(12).find(count)) << session.screen_text();
  for (size_t i = 0; i < failed.size(); ++i)
    EXPECT_EQ(0u, session.row(13 + static_cast<int>(i)).find("  " + failed[i]))
        << session.screen_text();
  EXPECT_EQ(std::string::npos, session.output().find(kCompleted));
  EXPECT_TRUE(session.cursor_visible());
}

// A File record whose destination cannot be opened fails alone: the walk
// stays in step and the next member is written whole.
struct UnopenableCase {
  const char* title;
  const char* directory;    // the Directory record before the member
  const char* destination;  // the member's name
  bool unprivileged;        // the fault needs permission bits to count
  std::function<void(const TempDir&)> prepare;
  // What else must hold afterwards.
  std::function<void(const TempDir&)> check = [](const TempDir&) {};
};

void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.title; }

class UnopenableDestinationTest
    : public ::testing::TestWithParam<UnopenableCase> {};

TEST_P(UnopenableDestinationTest, FailsThatMemberAndKeepsTheInstaller) {
  const UnopenableCase& c = GetParam();
  TempDir dir;
  PtyOptions options = test::setup_options(dir);
  if (c.unprivileged && !run_unprivileged(options, dir))
    GTEST_SKIP() << "no unprivileged user to run the installer as";
  c.prepare(dir);
  InstallerImage image{test::stub_bytes()};
  auto& w = image.writer();
  w.mode(RecordKind::Overwrite);
  w.directory(c.directory);
  w.file(c.destination, 0, 0, member(1));
  w.directory(".");
  w.file("AFTER.DAT", 0, 0, member(2));
  image.save(dir / "SETUP", true);

  PtySession session(options);
  int status = session.wait_for_exit();
  expect_incomplete(session, status, dir / "SETUP", image.finish(),
                    {c.destination});
  EXPECT_EQ(member(2), test::bytes_of(test::read_file(dir / "AFTER.DAT")));
  c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnopenableDestinationTest,
    ::testing::Values(
        UnopenableCase{"DirectoryNotWritable", "LOCKED", "A.DAT", true,
                       [](const TempDir& dir) {
                         fs::create_directory(dir / "LOCKED");
                         fs::permissions(dir / "LOCKED", kReadAndEnter);
                       },
                       [](const TempDir& dir) {
                         EXPECT_TRUE(fs::is_empty(dir / "LOCKED"));
                       }},
        UnopenableCase{"DestinationIsADirectory", ".", "DOCS", false,
                       [](const TempDir& dir) {
                         fs::create_directory(dir / "DOCS");
                         test::write_file(dir / "DOCS" / "KEEP.TXT", "kept");
                       },
                       [](const TempDir& dir) {
                         EXPECT_EQ("kept",
                                   test::read_file(dir / "DOCS" / "KEEP.TXT"));
                       }},
        // The kernel refuses to write a program that is running (ETXTBSY);
        // the running program here is the installer itself.
        UnopenableCase{"DestinationIsARunningProgram", ".", "SETUP", false,
                       [](const TempDir&) {}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(FaultTest, DiskFullMidMemberKeepsTheInstallerAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  test::SmallDisk disk(dir / "small", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("FITS.TXT", 0, 0, test::bytes_of("fits"));
  image.writer().file("BIG.DAT", 0, 0, test::pattern(200000));
  image.save(dir / "SETUP", true);

  // The installer stays outside the small disk; only its files go there.
  PtyOptions options = test::setup_options(dir);
  options.directory = (dir / "small").string();
  PtySession session(options);
  int status = session.wait_for_exit();
  expect_incomplete(session, status, dir / "SETUP", image.finish(),
                    {"BIG.DAT"});
  EXPECT_EQ("fits", test::read_file(dir / "small" / "FITS.TXT"));
  EXPECT_LT(fs::file_size(dir / "small" / "BIG.DAT"), 200000u);
}

TEST(FaultTest, UnreadableInstallerEndsWith255AndDrawsNothing) {
  TempDir dir;
  PtyOptions options = test::setup_options(dir);
  if (!run_unprivileged(options, dir))
    GTEST_SKIP() << "no unprivileged user to run the installer as";
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("A.TXT", 0, 0, test::bytes_of("a"));
  image.save(dir / "SETUP");
  // It may be run, but not read.
  fs::permissions(dir / "SETUP", fs::perms::owner_exec |
                                     fs::perms::group_exec |
                                     fs::perms::others_exec);

  PtySession session(options);
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(255, WEXITSTATUS(status));
  EXPECT_EQ("", session.output());
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(fs::exists(dir / "SETUP"));
  EXPECT_FALSE(fs::exists(dir / "A.TXT"));
}

TEST(FaultTest, HangUpDuringACommandEndsTheRunWithoutSuccess) {
  TempDir dir;
  test::save_installer_held_at_a_command(dir);

  PtySession session(test::setup_options(dir));
  ASSERT_TRUE(test::wait_for_command(session, dir)) << session.screen_text();
  session.hang_up();
  int status = session.wait_for_exit(std::chrono::seconds(20));
  // Lets the command end too, should the hang-up have missed it.
  test::write_file(dir / "GO", "");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGHUP, WTERMSIG(status));
  EXPECT_TRUE(fs::exists(dir / "SETUP"));
  EXPECT_FALSE(fs::exists(dir / "LATER.TXT"));
  EXPECT_EQ(std::string::npos, session.output().find(kCompleted));
}

}  // namespace
}  // namespace velk
