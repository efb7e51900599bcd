// With the real stub and installers velk-pack builds: only the installer
// that made a run marker takes an interrupted run up from it, and nothing
// else standing at a marker's name weakens an update's checks; a second
// installer never works in a directory where one is at work; and an
// update's Delete that leaves its file fails the run by name, while the
// directories it writes into are writable for it until their modes come.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "installer/installer.h"
#include "tests/support/e2e.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/program_run.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::InstallerImage;
using test::ProgramResult;
using test::ProgramRun;
using test::TempDir;

const std::string kEdited = "release 1\nthe user's fix\n";
constexpr fs::perms kReadOnlyDirectory =
    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// Release 1: PROG, which the update writes over, the settings, and a
// read-only directory with a file that release 2 drops and one it adds.
void make_release_1(const fs::path& root) {
  fs::create_directories(root / "locked");
  test::make_file(root / "PROG", "release 1\n", 0755, 1600000000);
  test::make_file(root / "CONFIG.DAT", "defaults\n", 0644, 1600000002);
  test::make_file(root / "locked" / "old.txt", "old\n", 0644, 1600000004);
  fs::permissions(root / "locked", kReadOnlyDirectory);
  test::set_entry_time(root / "locked", 1600000100);
}

void make_release_2(const fs::path& root) {
  fs::permissions(root / "locked", fs::perms::owner_write,
                  fs::perm_options::add);
  test::make_file(root / "PROG", "release 2\n", 0755, 1700000000);
  fs::remove(root / "locked" / "old.txt");
  test::make_file(root / "locked" / "new.txt", "new\n", 0644, 1700000002);
  fs::permissions(root / "locked", kReadOnlyDirectory);
  test::set_entry_time(root / "locked", 1700000100);
}

// The two releases, the full installer of the first and the update to the
// second, as velk-pack builds them; `target` is where they are installed,
// readable for everyone, so that another user may install there.
class Releases {
 public:
  Releases() {
    fs::permissions(dir_.path(), fs::perms::all &
                                     ~(fs::perms::group_write |
                                       fs::perms::others_write));
    make_release_1(dir_ / "1");
    std::string copy = "cp -a '" + (dir_ / "1").string() + "' '" +
                       (dir_ / "2").string() + "'";
    EXPECT_EQ(0, std::system(copy.c_str()));
    make_release_2(dir_ / "2");
    build({"build", "--from", (dir_ / "1").string(), "-o",
           (dir_ / "full").string()});
    build({"build", "--update", (dir_ / "1").string(), "--from",
           (dir_ / "2").string(), "-o", (dir_ / "update").string()});
    fs::create_directories(target());
  }

  fs::path target() const { return dir_ / "target"; }
  fs::path release(const char* which) const { return dir_ / which; }
  // What the run marker of the installer `which` holds.
  std::string marker_of(const char* which) const {
    std::string bytes = test::read_file(dir_ / which);
    return test::run_marker_of({bytes.begin(), bytes.end()});
  }
  // Puts the installer `which` in the target as SETUP, `user`'s.
  void put(const char* which, const std::optional<test::User>& user = {}) {
    fs::copy_file(dir_ / which, target() / "SETUP",
                  fs::copy_options::overwrite_existing);
    if (user) {
      EXPECT_EQ(0, chown((target() / "SETUP").c_str(), user->uid, user->gid));
    }
  }
  ProgramResult run(const std::optional<test::User>& user = {}) {
    ProgramRun run;
    run.arguments = {(target() / "SETUP").string()};
    run.directory = target().string();
    run.time_limit = std::chrono::seconds(10);
    if (user) test::run_as(&run, *user);
    ProgramResult result = test::run_program(run);
    EXPECT_FALSE(result.timed_out) << "the installer was held";
    return result;
  }
  void install_release_1() {
    put("full");
    ASSERT_TRUE(test::exited_with(run(), 0));
  }

 private:
  void build(const std::vector<std::string>& args) {
    test::PackResult built = test::run_pack(args);
    EXPECT_EQ(0, built.status) << built.err;
  }

  TempDir dir_;
};

std::string stray_line(const std::string& name) {
  return "velk-install: " + name +
         " here is not this installer's: nothing is taken up from it.\n";
}

struct Planted {
  const char* what;
  std::function<bool(const Releases&, const fs::path& marker)> plant;
  bool own;
};

bool write_marker(const fs::path& path, const std::string& bytes) {
  test::write_file(path, bytes);
  return true;
}

const Planted kPlanted[] = {
    {"the update's own marker",
     [](const Releases& r, const fs::path& m) {
       return write_marker(m, r.marker_of("update"));
     },
     true},
    {"an empty file",
     [](const Releases&, const fs::path& m) { return write_marker(m, ""); },
     false},
    {"the full installer's marker",
     [](const Releases& r, const fs::path& m) {
       return write_marker(m, r.marker_of("full"));
     },
     false},
    {"a link to a file that holds the update's marker",
     [](const Releases& r, const fs::path& m) {
       write_marker(r.target() / "ELSEWHERE", r.marker_of("update"));
       fs::create_symlink("ELSEWHERE", m);
       return true;
     },
     false},
    {"another user's file that holds the update's marker",
     [](const Releases& r, const fs::path& m) {
       std::optional<test::User> other = test::unprivileged_user();
       if (geteuid() != 0 || !other) return false;
       write_marker(m, r.marker_of("update"));
       return chown(m.c_str(), other->uid, other->gid) == 0;
     },
     false},
    {"a FIFO", [](const Releases&, const fs::path& m) {
       return mkfifo(m.c_str(), 0644) == 0;
     },
     false},
    {"a directory",
     [](const Releases&, const fs::path& m) {
       return fs::create_directory(m);
     },
     false},
};

TEST(RunMarkerEndToEndTest, OnlyItsOwnMarkerLetsAnUpdateSkipACheck) {
  for (const Planted& planted : kPlanted) {
    for (const char* name : {".velk-run-fresh", ".velk-run-update"}) {
      std::string what = std::string(planted.what) + " as " + name;
      Releases releases;
      releases.install_release_1();
      test::write_file(releases.target() / "PROG", kEdited);
      if (!planted.plant(releases, releases.target() / name)) {
        std::cout << "not planted here (needs root): " << what << "\n";
        continue;
      }
      releases.put("update");
      ProgramResult result = releases.run();
      if (planted.own) {
        EXPECT_TRUE(test::exited_with(result, 0)) << what << result.err;
        EXPECT_EQ("release 2\n",
                  test::read_file(releases.target() / "PROG"))
            << what;
        continue;
      }
      EXPECT_TRUE(test::exited_with(result, kExitRefused))
          << what << ": " << result.status << result.err;
      EXPECT_EQ(0u, result.err.find(stray_line(name))) << what << result.err;
      EXPECT_NE(std::string::npos,
                result.err.find("expects PROG as that release installed it, "
                                "but it was changed"))
          << what;
      EXPECT_EQ(kEdited, test::read_file(releases.target() / "PROG")) << what;
      EXPECT_TRUE(fs::exists(releases.target() / "SETUP")) << what;
    }
  }
}

TEST(RunMarkerEndToEndTest, AMarkerLeftByAKilledFullInstallTakesNoUpdateUp) {
  VELK_SKIP_WITHOUT_STRACE();
  // Killed between deleting itself and removing its marker: the marker
  // stands, and the installer that made it is gone.
  Releases releases;
  releases.put("full");
  ProgramRun killed;
  killed.arguments = {"strace", "-qq", "-o", "/dev/null", "-e",
                      "inject=unlinkat:signal=SIGKILL:when=1", "./SETUP"};
  killed.directory = releases.target().string();
  test::run_program(killed);
  ASSERT_FALSE(fs::exists(releases.target() / "SETUP"));
  ASSERT_EQ(releases.marker_of("full"),
            test::read_file(releases.target() / ".velk-run-fresh"));
  test::write_file(releases.target() / "PROG", kEdited);
  releases.put("update");
  ProgramResult result = releases.run();
  EXPECT_TRUE(test::exited_with(result, kExitRefused)) << result.err;
  EXPECT_EQ(kEdited, test::read_file(releases.target() / "PROG"));
}

TEST(RunMarkerEndToEndTest, AStrayMarkerLeavesAFullInstallFresh) {
  // A fresh directory: the KeepExisting section is carried out whatever
  // marker of an update stands there.
  TempDir dir;
  test::write_file(dir / ".velk-run-update", "");
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("PROG", 0, 0, test::bytes_of("release 2\n"));
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().file("SETTINGS.CFG", 0, 0, test::bytes_of("defaults"));
  image.save(dir / "SETUP", true);
  ProgramResult result = test::run_setup(dir.path());
  EXPECT_TRUE(test::exited_with(result, 0)) << result.err;
  EXPECT_EQ(stray_line(".velk-run-update"), result.err);
  EXPECT_EQ("defaults", test::read_file(dir / "SETTINGS.CFG"));
  EXPECT_FALSE(fs::exists(dir / ".velk-run-update"));
  EXPECT_FALSE(fs::exists(dir / ".velk-run-fresh"));
}

TEST(RunLockEndToEndTest, ASecondInstallerStartedMeanwhileIsRefused) {
  // The first installer's commands start another installer, and itself
  // again, in the directory where it is at work.
  TempDir dir;
  InstallerImage first{test::stub_bytes()};
  first.writer().directory(".");
  first.writer().execute("./SETUP2");
  first.writer().execute("./SETUP");
  first.writer().file("FIRST.TXT", 0, 0, test::bytes_of("first"));
  first.save(dir / "SETUP", true);
  InstallerImage second{test::stub_bytes()};
  second.writer().directory(".");
  second.writer().file("SECOND.TXT", 0, 0, test::bytes_of("second"));
  second.save(dir / "SETUP2", true);
  ProgramResult result = test::run_setup(dir.path());
  EXPECT_TRUE(test::exited_with(result, 0)) << result.err;
  for (const char* installer : {"SETUP2", "SETUP"})
    EXPECT_NE(std::string::npos,
              result.err.find("velk-install: another installer is at work in "
                              "this directory. Nothing was installed; wait "
                              "until it has ended, then run " +
                              (dir / installer).string() + " again.\n"))
        << installer << ": " << result.err;
  EXPECT_EQ("first", test::read_file(dir / "FIRST.TXT"));
  EXPECT_FALSE(fs::exists(dir / "SECOND.TXT"));
  EXPECT_TRUE(fs::exists(dir / "SETUP2"));
  EXPECT_FALSE(fs::exists(dir / "SETUP"));
  EXPECT_FALSE(fs::exists(dir / ".velk-run-fresh"));
}

TEST(UpdateDeleteEndToEndTest, AReadOnlyDirectoryOfTheUsersTakesTheUpdate) {
  // A user's update, where release 1 left `locked` without write
  // permission: it deletes old.txt there and adds new.txt, then gives the
  // directory its mode again. Where the directory is root's, the Delete
  // fails and the run says so, naming the file.
  std::optional<test::User> user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << "no unprivileged user here";
  for (bool users_own : {true, false}) {
    if (!users_own && geteuid() != 0) continue;  // only root can plant it
    Releases releases;
    ASSERT_EQ(0, chown(releases.target().c_str(), user->uid, user->gid));
    releases.put("full", user);
    ASSERT_TRUE(test::exited_with(releases.run(user), 0));
    ASSERT_EQ(kReadOnlyDirectory,
              fs::status(releases.target() / "locked").permissions());
    if (!users_own) {
      ASSERT_EQ(0, chown((releases.target() / "locked").c_str(), 0, 0));
    }
    releases.put("update", user);
    ProgramResult result = releases.run(user);
    if (users_own) {
      EXPECT_TRUE(test::exited_with(result, 0)) << result.out << result.err;
      EXPECT_EQ("", test::listing_differences(
                        test::capture_listing(releases.release("2")),
                        test::capture_listing(releases.target())));
      continue;
    }
    EXPECT_TRUE(test::exited_with(result, kExitFilesFailed)) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("\n  locked/old.txt\n"))
        << result.out;
    EXPECT_TRUE(fs::exists(releases.target() / "locked" / "old.txt"));
    EXPECT_TRUE(fs::exists(releases.target() / "SETUP"));
  }
}

TEST(UpdateDeleteEndToEndTest, ADeleteTheSystemRefusesFailsTheUpdateByName) {
  VELK_SKIP_WITHOUT_STRACE();
  struct Case {
    const char* error;
    bool fails;  // else the file is taken for gone
  };
  for (const Case& c : {Case{"EACCES", true}, Case{"EPERM", true},
                        Case{"EBUSY", true}, Case{"EIO", true},
                        Case{"EROFS", true}, Case{"EISDIR", true},
                        Case{"ENOENT", false}}) {
    Releases releases;
    releases.install_release_1();
    releases.put("update");
    // The update's first unlinkat is its Delete of locked/old.txt.
    ProgramRun run;
    run.arguments = {"strace", "-qq", "-o", "/dev/null", "-e",
                     std::string("inject=unlinkat:error=") + c.error +
                         ":when=1",
                     "./SETUP"};
    run.directory = releases.target().string();
    ProgramResult result = test::run_program(run);
    EXPECT_TRUE(test::exited_with(result, c.fails ? kExitFilesFailed : 0))
        << c.error << ": " << result.status << result.out << result.err;
    EXPECT_EQ(c.fails, result.out.find("\n  locked/old.txt\n") !=
                           std::string::npos)
        << c.error << ": " << result.out;
    EXPECT_EQ("release 2\n", test::read_file(releases.target() / "PROG"))
        << c.error;
  }
}

}  // namespace
}  // namespace velk
