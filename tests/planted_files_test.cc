// What others may have put in the install directory beforehand: links to
// files and directories elsewhere, hard links to files outside, FIFOs. None
// of it may turn the installation into a write outside the directory, a
// hang, or a false report of success.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "installer/installer.h"
#include "payload/format.h"
#include "tests/support/e2e.h"
#include "tests/support/program_run.h"
#include "tests/support/tree_text.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtySession;
using test::TempDir;
namespace fs = std::filesystem;

// The one date of every record here.
struct Stamp {
  uint16_t date, time;
};
Stamp make_stamp() {
  Stamp stamp;
  pack_stamp({2024, 5, 1, 9, 30, 0}, &stamp.date, &stamp.time);
  return stamp;
}
const Stamp kStamp = make_stamp();

// Another user, to own what is planted; as anyone but root no other user's
// link can be made, and the test is skipped.
bool another_user(uid_t* uid, gid_t* gid) {
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) return false;
  *uid = nobody->pw_uid;
  *gid = nobody->pw_gid;
  return true;
}

void plant_link(const fs::path& target, const fs::path& link, uid_t uid,
                gid_t gid) {
  fs::create_symlink(target, link);
  ASSERT_EQ(0, lchown(link.c_str(), uid, gid)) << link;
}

void write_read_only(const fs::path& path, const std::string& bytes) {
  test::write_file(path, bytes);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read |
                            fs::perms::others_read);
}

bool is_link(const fs::path& path) { return fs::is_symlink(path); }

int run_to_the_end(const TempDir& dir) {
  test::ProgramRun run;
  run.arguments = {(dir / "SETUP").string()};
  run.directory = dir.path().string();
  run.time_limit = std::chrono::seconds(10);
  test::ProgramResult result = test::run_program(run);
  EXPECT_FALSE(result.timed_out) << "the installer was held";
  return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
}

TEST(PlantedFilesTest, AnotherUsersLinksAreReplacedNeverFollowed) {
  uid_t uid;
  gid_t gid;
  if (!another_user(&uid, &gid))
    GTEST_SKIP() << "only root can plant links that another user owns";
  TempDir elsewhere;
  write_read_only(elsewhere / "victim.txt", "victim");
  write_read_only(elsewhere / "ro2.txt", "ro2");
  test::write_file(elsewhere / "X.TXT", "outside");
  test::write_file(elsewhere / "old.txt", "old");
  std::string outside_before = test::tree_text(elsewhere.path());

  TempDir dir;
  plant_link(elsewhere / "victim.txt", dir / "README.TXT", uid, gid);
  plant_link(elsewhere / "new.txt", dir / "TOUCH.TXT", uid, gid);
  plant_link(elsewhere / "old.txt", dir / "STAMP.TXT", uid, gid);
  plant_link(elsewhere / "ro2.txt", dir / "LINK2", uid, gid);
  plant_link(elsewhere.path(), dir / "SUB", uid, gid);
  plant_link(elsewhere.path(), dir / "LDIR", uid, gid);
  plant_link(elsewhere / "kept.txt", dir / "KEEP.TXT", uid, gid);

  InstallerImage image{test::stub_bytes()};
  auto& w = image.writer();
  w.mode(RecordKind::Overwrite);
  w.directory(".");
  w.file("README.TXT", kStamp.date, kStamp.time, test::bytes_of("read me"));
  w.touch("TOUCH.TXT", kStamp.date, kStamp.time);
  w.touch("STAMP.TXT", kStamp.date, kStamp.time);
  w.remove("LINK2");
  w.remove("LDIR\\X.TXT");
  w.mode(RecordKind::KeepExisting);
  w.file("KEEP.TXT", kStamp.date, kStamp.time, test::bytes_of("kept"));
  w.mode(RecordKind::Overwrite);
  w.directory("SUB");
  w.file("IN.TXT", kStamp.date, kStamp.time, test::bytes_of("in"));
  image.save(dir / "SETUP", true);

  EXPECT_EQ(0, run_to_the_end(dir));
  EXPECT_EQ(outside_before, test::tree_text(elsewhere.path()));
  EXPECT_FALSE(fs::exists(elsewhere / "new.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "IN.TXT"));
  // Each planted link gave way to what the record makes.
  EXPECT_EQ("read me", test::read_file(dir / "README.TXT"));
  EXPECT_FALSE(is_link(dir / "README.TXT"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "TOUCH.TXT")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "STAMP.TXT")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "LINK2")));
  EXPECT_EQ("kept", test::read_file(dir / "KEEP.TXT"));
  EXPECT_FALSE(is_link(dir / "KEEP.TXT"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "SUB")));
  EXPECT_EQ("in", test::read_file(dir / "SUB" / "IN.TXT"));
  // A Delete through another user's link leads nowhere.
  EXPECT_TRUE(is_link(dir / "LDIR"));
}

TEST(PlantedFilesTest, TheUsersOwnLinksKeepWorking) {
  // A data folder and a settings file moved elsewhere and linked back.
  TempDir elsewhere;
  fs::create_directory(elsewhere / "data");
  write_read_only(elsewhere / "ro.txt", "old");
  TempDir dir;
  fs::create_symlink(elsewhere / "data", dir / "DATA");
  fs::create_symlink(elsewhere / "conf.dat", dir / "CONF.DAT");
  fs::create_symlink(elsewhere / "ro.txt", dir / "RO.TXT");

  InstallerImage image{test::stub_bytes()};
  auto& w = image.writer();
  w.directory("DATA");
  w.file("IN.TXT", kStamp.date, kStamp.time, test::bytes_of("in data"));
  w.directory(".");
  w.file("RO.TXT", kStamp.date, kStamp.time, test::bytes_of("new"));
  w.mode(RecordKind::KeepExisting);
  w.file("CONF.DAT", kStamp.date, kStamp.time, test::bytes_of("settings"));
  image.save(dir / "SETUP", true);

  EXPECT_EQ(0, run_to_the_end(dir));
  EXPECT_EQ("in data", test::read_file(elsewhere / "data" / "IN.TXT"));
  EXPECT_EQ("new", test::read_file(elsewhere / "ro.txt"));
  EXPECT_EQ("settings", test::read_file(elsewhere / "conf.dat"));
  for (const char* link : {"DATA", "CONF.DAT", "RO.TXT"})
    EXPECT_TRUE(is_link(dir / link)) << link;
}

TEST(PlantedFilesTest, AHardLinkToAnotherUsersFileIsNeverWrittenThrough) {
  uid_t uid;
  gid_t gid;
  if (!another_user(&uid, &gid))
    GTEST_SKIP() << "only root can give a file to another user";
  TempDir elsewhere;
  TempDir dir;
  for (const char* name : {"HARD.TXT", "TOUCHED.TXT"}) {
    test::write_file(elsewhere / name, "theirs");
    ASSERT_EQ(0, chown((elsewhere / name).c_str(), uid, gid));
    fs::create_hard_link(elsewhere / name, dir / name);
  }
  std::string outside_before = test::tree_text(elsewhere.path());

  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("HARD.TXT", kStamp.date, kStamp.time, test::bytes_of("ours"));
  image.writer().touch("TOUCHED.TXT", kStamp.date, kStamp.time);
  image.save(dir / "SETUP", true);

  EXPECT_EQ(0, run_to_the_end(dir));
  EXPECT_EQ(outside_before, test::tree_text(elsewhere.path()));
  EXPECT_EQ("ours", test::read_file(dir / "HARD.TXT"));
  EXPECT_EQ(1u, fs::hard_link_count(dir / "HARD.TXT"));
  // A Touch keeps contents: the file is left as it is, its contents kept
  // under this name, and its time (the other name's too, compared above)
  // not set.
  EXPECT_EQ("theirs", test::read_file(dir / "TOUCHED.TXT"));
  EXPECT_EQ(2u, fs::hard_link_count(dir / "TOUCHED.TXT"));
}

// What others may plant at a name, and the file whose mode, owner, times
// and contents must stay as they are: outside, or the planted one.
struct Planted {
  const char* what;
  fs::path (*plant)(const fs::path& at, const fs::path& outside);
};

fs::path plant_file(const fs::path& path, fs::perms mode, bool theirs) {
  test::write_file(path, "theirs");
  fs::permissions(path, mode);
  if (theirs) test::give_to_someone_else(path);
  return path;
}

constexpr fs::perms kReadOnly =
    fs::perms::owner_read | fs::perms::group_read;  // 0440
constexpr fs::perms kEveryone = fs::perms::owner_read |
                                fs::perms::owner_write |
                                fs::perms::group_read |
                                fs::perms::group_write |
                                fs::perms::others_read |
                                fs::perms::others_write;  // 0666

const Planted kPlanted[] = {
    {"a hard link to root's read-only file outside",
     [](const fs::path& at, const fs::path& outside) {
       fs::path victim = plant_file(outside / at.filename(), kReadOnly, false);
       fs::create_hard_link(victim, at);
       return victim;
     }},
    {"a hard link to another user's read-only file outside",
     [](const fs::path& at, const fs::path& outside) {
       fs::path victim = plant_file(outside / at.filename(), kReadOnly, true);
       fs::create_hard_link(victim, at);
       return victim;
     }},
    {"another user's read-only file",
     [](const fs::path& at, const fs::path&) {
       return plant_file(at, kReadOnly, true);
     }},
    {"another user's file anyone may write",
     [](const fs::path& at, const fs::path&) {
       return plant_file(at, kEveryone, true);
     }},
};

// The records that change what stands at their names, each at a name of
// its own; `replaces`: a file of the installer's own, with the member's
// bytes and mode, takes the place of what was planted, which is otherwise
// left as it is (a kept file, a Touch's contents).
struct Writer {
  const char* prefix;
  bool replaces;
  void (*add)(PayloadWriter& w, const std::string& name);
};

const Writer kWriters[] = {
    {"F", true,
     [](PayloadWriter& w, const std::string& name) {
       w.mode(RecordKind::Overwrite);
       w.permissions(0755);
       w.file(name, kStamp.date, kStamp.time, test::bytes_of("ours"));
     }},
    {"K", false,
     [](PayloadWriter& w, const std::string& name) {
       w.mode(RecordKind::KeepExisting);
       w.permissions(0755);
       w.file(name, kStamp.date, kStamp.time, test::bytes_of("ours"));
     }},
    {"T", false,
     [](PayloadWriter& w, const std::string& name) {
       w.mode(RecordKind::Overwrite);
       w.touch(name, kStamp.date, kStamp.time);
     }},
};

// A hard link may lead to a file outside, and anyone else's file may be
// planted for its owner to change after the installation (a bin/tool that
// root then runs): no record writes either through or changes its mode,
// owner or times. A file record replaces it with the installer's own.
TEST(PlantedFilesTest, NoRecordChangesAFileThatIsNotTheUsersAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempDir dir;
  TempDir outside;
  struct Held {
    std::string name, what;
    const Writer* writer;
    int fd;
    test::FileState before;
  };
  std::vector<Held> held;
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  for (const Writer& writer : kWriters) {
    for (size_t i = 0; i < std::size(kPlanted); ++i) {
      std::string name = writer.prefix + std::to_string(i) + ".TXT";
      fs::path victim = kPlanted[i].plant(dir / name, outside.path());
      int fd = open(victim.c_str(), O_PATH | O_CLOEXEC);
      ASSERT_GE(fd, 0) << victim;
      held.push_back({name, std::string(writer.prefix) + " at " +
                                kPlanted[i].what,
                      &writer, fd, test::file_state(fd)});
      writer.add(image.writer(), name);
    }
  }
  image.save(dir / "SETUP", true);

  EXPECT_EQ(0, run_to_the_end(dir));
  for (const Held& h : held) {
    EXPECT_EQ(h.before, test::file_state(h.fd)) << h.what;
    struct stat there;
    ASSERT_EQ(0, stat((dir / h.name).c_str(), &there)) << h.what;
    if (h.writer->replaces) {
      EXPECT_EQ("ours", test::read_file(dir / h.name)) << h.what;
      EXPECT_EQ(0u, there.st_uid) << h.what;
      EXPECT_EQ(0755u, there.st_mode & 07777) << h.what;
    } else {
      EXPECT_EQ(h.before.inode, there.st_ino) << h.what;
    }
    close(h.fd);
  }
}

// In a directory others share (sticky, like /tmp), a user may not replace
// another user's file: the record fails by name, the file stays as it was,
// and the run does not claim success.
TEST(PlantedFilesTest, AFileAUserCannotReplaceFailsByName) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  plant_file(dir / "tool", kEveryone, true);
  int fd = open((dir / "tool").c_str(), O_PATH | O_CLOEXEC);
  test::FileState before = test::file_state(fd);
  InstallerImage image{test::stub_bytes()};
  image.writer().permissions(0755);
  image.writer().file("tool", kStamp.date, kStamp.time, test::bytes_of("ours"));
  image.writer().file("OTHER.TXT", kStamp.date, kStamp.time,
                      test::bytes_of("other"));
  image.save(dir / "SETUP", true);

  test::ProgramRun run;
  run.arguments = {(dir / "SETUP").string()};
  run.directory = dir.path().string();
  run.in_child = [] {
    uid_t user = test::kSomeoneElse + 1;
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 &&
           setuid(user) == 0;
  };
  test::ProgramResult result = test::run_program(run);
  EXPECT_TRUE(test::exited_with(result, kExitFilesFailed)) << result.out;
  EXPECT_EQ(0u, result.out.find("Installation incomplete: 1 file could not "
                                "be written. Fix, run again.\n  tool\n"))
      << result.out;
  EXPECT_EQ(before, test::file_state(fd));
  EXPECT_EQ("theirs", test::read_file(dir / "tool"));
  EXPECT_EQ("other", test::read_file(dir / "OTHER.TXT"));
  EXPECT_TRUE(fs::exists(dir / "SETUP"));
  close(fd);
}

// A directory is its owner's to change: root gives another user's no mode
// and no time, and the Directory record that asks for a mode fails by
// name.
TEST(PlantedFilesTest, AnotherUsersDirectoryKeepsItsModeAndTime) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempDir dir;
  fs::create_directory(dir / "SUB");
  test::give_to_someone_else(dir / "SUB");
  int fd = open((dir / "SUB").c_str(), O_PATH | O_CLOEXEC);
  test::FileState before = test::file_state(fd);
  InstallerImage image{test::stub_bytes()};
  image.writer().directory("SUB");
  image.writer().file("IN.TXT", kStamp.date, kStamp.time, test::bytes_of("in"));
  constexpr int64_t kAsked = 1000000000;  // 2001-09-09
  image.writer().permissions(0700);
  image.writer().exact_time(kAsked);
  image.writer().directory("SUB");
  image.save(dir / "SETUP", true);

  test::ProgramResult result = test::run_setup(dir.path());
  EXPECT_TRUE(test::exited_with(result, kExitFilesFailed)) << result.out;
  EXPECT_EQ(0u, result.out.find("Installation incomplete: 1 file could not "
                                "be written. Fix, run again.\n  SUB\n"))
      << result.out;
  // (The file made in it has changed its time, as any new entry does.)
  test::FileState after = test::file_state(fd);
  EXPECT_EQ(before.mode, after.mode);
  EXPECT_EQ(before.owner, after.owner);
  EXPECT_NE(kAsked * 1000000000, after.modified_ns);
  EXPECT_EQ("in", test::read_file(dir / "SUB" / "IN.TXT"));
  close(fd);
}

TEST(PlantedFilesTest, AFifoAtADestinationFailsThatFileWithoutWaiting) {
  TempDir dir;
  for (const char* name : {"PIPE.DAT", "KPIPE.DAT", "TPIPE.DAT"})
    ASSERT_EQ(0, mkfifo((dir / name).c_str(), 0666));
  InstallerImage image{test::stub_bytes()};
  auto& w = image.writer();
  w.directory(".");
  w.file("PIPE.DAT", kStamp.date, kStamp.time, test::pattern(30000));
  w.touch("TPIPE.DAT", kStamp.date, kStamp.time);
  w.mode(RecordKind::KeepExisting);
  w.file("KPIPE.DAT", kStamp.date, kStamp.time, test::pattern(100));
  w.file("AFTER.DAT", kStamp.date, kStamp.time, test::bytes_of("after"));
  image.save(dir / "SETUP", true);

  PtySession session(test::setup_options(dir));
  int status = session.wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(kExitFilesFailed, WEXITSTATUS(status));
  EXPECT_EQ(0u, session.row(12).find(
                    "Installation incomplete: 2 files could not be written."))
      << session.screen_text();
  EXPECT_EQ(0u, session.row(13).find("  PIPE.DAT")) << session.screen_text();
  EXPECT_EQ(0u, session.row(14).find("  KPIPE.DAT")) << session.screen_text();
  EXPECT_EQ("after", test::read_file(dir / "AFTER.DAT"));
  EXPECT_TRUE(fs::exists(dir / "SETUP"));
  for (const char* name : {"PIPE.DAT", "KPIPE.DAT", "TPIPE.DAT"})
    EXPECT_TRUE(fs::is_fifo(dir / name)) << name;
}

TEST(PlantedFilesTest, AFifoNamedConfigDatMakesAnUpdateWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "CONFIG.DAT").c_str(), 0666));
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file("NEW.TXT", kStamp.date, kStamp.time, test::bytes_of("new"));
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().file("KEPT.TXT", kStamp.date, kStamp.time, test::bytes_of("kept"));
  image.save(dir / "SETUP", true);

  EXPECT_EQ(0, run_to_the_end(dir));
  EXPECT_EQ("new", test::read_file(dir / "NEW.TXT"));
  // An installation is there: the keep section is skipped.
  EXPECT_FALSE(fs::exists(dir / "KEPT.TXT"));
  EXPECT_TRUE(fs::is_fifo(dir / "CONFIG.DAT"));
}

}  // namespace
}  // namespace velk
