// The POSIX file services: attributes, stamps and names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "payload/format.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr int64_t kLaterTime = 1000000000;  // 2001-09-09

// chmod after writing gives the exact mode asked for, which the umask would otherwise trim when
// the file is created.
void write_with_mode(const fs::path& path, mode_t mode) {
  test::write_file(path, "theirs");
  ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// What others may plant at NAME in `dir`; returns the file whose
// attributes must stay as they are (outside, or the planted one itself).
struct Planted {
  const char* what;
  // plant builds the entry at dir/NAME and returns the path whose inode is then held and checked.
  std::function<fs::path(const fs::path& dir, const fs::path& outside)> plant;
};

// Three entries return a path outside, making NAME a second name for that file or a link to it;
// the others return NAME itself. Opening a FIFO to write waits for a reader, so the FIFO entry
// would hold up a change that did so.
const Planted kPlanted[] = {
    {"a hard link to root's read-only file outside",
     [](const fs::path& dir, const fs::path& outside) {
       write_with_mode(outside / "victim", 0440);
       fs::create_hard_link(outside / "victim", dir / "NAME");
       return outside / "victim";
     }},
    {"a hard link to another user's file outside",
     [](const fs::path& dir, const fs::path& outside) {
       write_with_mode(outside / "victim", 0440);
       test::give_to_someone_else(outside / "victim");
       fs::create_hard_link(outside / "victim", dir / "NAME");
       return outside / "victim";
     }},
    {"another user's file with one name",
     [](const fs::path& dir, const fs::path&) {
       write_with_mode(dir / "NAME", 0444);
       test::give_to_someone_else(dir / "NAME");
       return dir / "NAME";
     }},
    {"another user's writable file with one name",
     [](const fs::path& dir, const fs::path&) {
       write_with_mode(dir / "NAME", 0666);
       test::give_to_someone_else(dir / "NAME");
       return dir / "NAME";
     }},
    {"another user's symbolic link to root's file outside",
     [](const fs::path& dir, const fs::path& outside) {
       write_with_mode(outside / "victim", 0440);
       fs::create_symlink(outside / "victim", dir / "NAME");
       test::give_to_someone_else(dir / "NAME");
       return outside / "victim";
     }},
    {"a read-only FIFO",
     [](const fs::path& dir, const fs::path&) {
       EXPECT_EQ(0, mkfifo((dir / "NAME").c_str(), 0444));
       return dir / "NAME";
     }},
};

// Every call of the file services that changes a mode, a time or the
// read-only bit of something standing at a name, as the installer makes it.
struct Change {
  const char* what;
  // make runs one change against NAME in the open directory. Its result is ignored, since a
  // refusal is an allowed outcome.
  std::function<void(PosixFileSystem& files, DirHandle dir)> make;
};

void write_and_settle(PosixFileSystem& files, DirHandle dir, OpenMode mode) {
  FileHandle file = files.file_open(dir, "NAME", mode);
  // When the open is refused, the only thing left to check is that the planted file was untouched.
  if (file == kNoFile) return;
  files.file_write(file, "new", 3);
  files.file_set_permissions(file, 0755);
  files.file_set_exact_time(file, kLaterTime);
  uint16_t date, time;
  // The stamp is a valid one, so set_write_time is really tried rather than refused as impossible.
  pack_stamp({2020, 2, 2, 2, 2, 2}, &date, &time);
  files.file_set_write_time(file, date, time);
  // For a file written whole, commit is what puts it at NAME; the other modes write the opened
  // file itself and only close it.
  if (mode == OpenMode::WriteWhole)
    files.file_commit(file);
  else
    files.file_close(file);
}

const Change kChanges[] = {
    {"clearing read-only",
     [](PosixFileSystem& files, DirHandle dir) {
       // Attribute 0 clears read-only, which here means giving the owner write permission back, as
       // the read-only test below shows.
       files.path_set_attributes(dir, "NAME", 0);
     }},
    {"setting read-only",
     [](PosixFileSystem& files, DirHandle dir) {
       files.path_set_attributes(dir, "NAME", kAttrReadOnly);
     }},
    {"a write in place with a mode and times",
     [](PosixFileSystem& files, DirHandle dir) {
       write_and_settle(files, dir, OpenMode::WriteTruncate);
     }},
    {"a Touch's times",
     [](PosixFileSystem& files, DirHandle dir) {
       write_and_settle(files, dir, OpenMode::WriteKeep);
     }},
    {"a file written whole with a mode and times",
     [](PosixFileSystem& files, DirHandle dir) {
       write_and_settle(files, dir, OpenMode::WriteWhole);
     }},
    {"a link's time",
     [](PosixFileSystem& files, DirHandle dir) {
       files.link_set_exact_time(dir, "NAME", kLaterTime);
     }},
};

// A file with other names may lie outside the directory, and anyone else's
// file may be planted for its owner to change later: no mode, owner or
// time change and no write reaches either. Whatever holds the name
// afterwards is what was planted, as it was, or a file of the user's own.
TEST(PosixFilesTest, NoChangeReachesAFileThatIsNotTheUsersAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant another's files";
  // Six planted kinds times six changes make 36 runs, each in fresh directories so that no run
  // sees another's leftovers.
  for (const Planted& planted : kPlanted) {
    for (const Change& change : kChanges) {
      std::string what = std::string(change.what) + " at " + planted.what;
      TempDir dir;
      TempDir outside;
      fs::path victim = planted.plant(dir.path(), outside.path());
      // O_PATH holds the inode without opening its contents, so no permission is needed and the
      // FIFO does not block. O_NOFOLLOW makes NAME's handle refer to a planted link itself.
      int held = open(victim.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      int name = open((dir / "NAME").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      ASSERT_GE(held, 0) << what;
      ASSERT_GE(name, 0) << what;
      test::FileState before = test::file_state(held);
      // Both states are taken before the change, through handles that keep pointing at the same
      // inodes even if NAME is replaced.
      test::FileState planted_there = test::file_state(name);

      PosixFileSystem files;
      DirHandle in = files.dir_open(dir.path().c_str());
      change.make(files, in);
      files.dir_close(in);

      // The victim is reached through its own handle and must be untouched, whatever happened at
      // NAME.
      EXPECT_EQ(before, test::file_state(held)) << what;
      struct stat there;
      ASSERT_EQ(0, lstat((dir / "NAME").c_str(), &there)) << what;
      // If NAME still holds the planted inode, that inode must be as it was. A new inode must
      // belong to root, the user running the test. If NAME is gone, lstat fails and the ASSERT
      // rejects the run.
      if (there.st_ino == planted_there.inode)
        EXPECT_EQ(planted_there, test::file_state(name)) << what;
      else
        EXPECT_EQ(0u, there.st_uid) << what;
      close(held);
      close(name);
    }
  }
}

// A directory is another user's to change when it is theirs, whoever runs
// the installer.
TEST(PosixFilesTest, AnotherUsersDirectoryKeepsItsModeAndTime) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant another's files";
  const Change changes[] = {
      {"a mode", [](PosixFileSystem& files,
                    DirHandle dir) { files.dir_set_permissions(dir, 0700); }},
      {"a time",
       [](PosixFileSystem& files, DirHandle dir) {
         files.dir_set_exact_time(dir, kLaterTime);
       }},
  };
  for (const Change& change : changes) {
    TempDir dir;
    fs::create_directory(dir / "SUB");
    test::give_to_someone_else(dir / "SUB");
    int held = open((dir / "SUB").c_str(), O_PATH | O_CLOEXEC);
    test::FileState before = test::file_state(held);
    PosixFileSystem files;
    DirHandle sub = files.dir_open((dir / "SUB").c_str());
    ASSERT_NE(kNoDir, sub);
    change.make(files, sub);
    files.dir_close(sub);
    // SUB's mode, owner and times, read through the O_PATH handle, must not have changed.
    EXPECT_EQ(before, test::file_state(held)) << change.what;
    close(held);
  }
}

// Where a file cannot be replaced (another user's, in a directory where
// only its owner may remove it), it is left as it is, and the write fails.
TEST(PosixFilesTest, AnotherUsersFileThatCannotBeReplacedFailsTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant another's files";
  TempDir dir;
  // The directory is world-writable with the sticky bit, so anyone may add entries, but only a
  // file's owner, the directory's owner or root may remove or rename one.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
  // Mode 0666 would let the child open the file for writing, so the refusals below do not come
  // from the file's permissions.
  write_with_mode(dir / "tool", 0666);
  test::give_to_someone_else(dir / "tool");
  // The child calls setgid before setuid, since once setuid drops root the group can no longer be
  // changed. Exit 2 marks a failed switch, kept apart from a wrong result.
  pid_t child = fork();
  if (child == 0) {
    // A user who may write the file but not remove it from the directory.
    if (setgid(test::kSomeoneElse + 1) != 0 || setuid(test::kSomeoneElse + 1) != 0)
      _exit(2);
    PosixFileSystem files;
    DirHandle in = files.dir_open(dir.path().c_str());
    // Both a truncating open and a keeping open must return kNoFile, and exit 0 is given only when
    // both did.
    bool refused = files.file_open(in, "tool", OpenMode::WriteTruncate) ==
                       kNoFile &&
                   files.file_open(in, "tool", OpenMode::WriteKeep) == kNoFile;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("theirs", test::read_file(dir / "tool"));
}

// The temporary name of a file written whole fits whatever the name's
// length, and a re-run finds what an interrupted run left under it.
TEST(PosixFilesTest, AFileWrittenWholeFitsAndItsLeftoverGoesOnARerun) {
  // The lengths run up to 255, the usual limit for a single name on Linux file systems.
  for (size_t length : {1, 12, 241, 242, 255}) {
    TempDir dir;
    std::string name(length, 'n');
    pid_t child = fork();
    if (child == 0) {
      // Killed while writing: the temporary stays.
      PosixFileSystem files;
      DirHandle in = files.dir_open(dir.path().c_str());
      FileHandle file = files.file_open(in, name.c_str(), OpenMode::WriteWhole);
      // _exit skips destructors and cleanup, so the file is left uncommitted, just as if the
      // process had been killed.
      _exit(file != kNoFile && files.file_write(file, "part", 4) == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << length;
    // Exactly one entry remains, the uncommitted temporary, since the child made nothing else.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()),
                               fs::directory_iterator()))
        << length;

    PosixFileSystem files;
    DirHandle in = files.dir_open(dir.path().c_str());
    FileHandle file = files.file_open(in, name.c_str(), OpenMode::WriteWhole);
    ASSERT_NE(kNoFile, file) << length;
    EXPECT_EQ(5, files.file_write(file, "whole", 5)) << length;
    EXPECT_EQ(0, files.file_commit(file)) << length;
    files.dir_close(in);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    // Only the real name remains after commit, so the killed run's leftover was cleared and the
    // new bytes stand at the name.
    EXPECT_EQ(std::set<std::string>{name}, names) << length;
    EXPECT_EQ("whole", test::read_file(dir / name)) << length;
  }
}

// The mask keeps the permission, set-id and sticky bits and drops the file type.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info;
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PosixFilesTest, ReadOnlyIsTheOwnersMissingWriteBit) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "F", "x");
  chmod((dir / "F").c_str(), 0444);
  EXPECT_EQ(kAttrReadOnly, files.path_get_attributes(kCurrentDir, (dir / "F").c_str()));
  EXPECT_EQ(kAttrDirectory, files.path_get_attributes(kCurrentDir, dir.path().c_str()));
  EXPECT_EQ(-1, files.path_get_attributes(kCurrentDir, (dir / "none").c_str()));

  // Clearing read-only gives back what the umask gives a new file; the
  // hidden bit has nowhere to go and is never set.
  mode_t mask = umask(002);
  // masked is built while umask 002 is in force, so clearing read-only gives 0666 & ~002 = 0664.
  // The old mask is put back before the check.
  PosixFileSystem masked;
  // Asking for hidden alone, without read-only, clears read-only, and the hidden bit is dropped.
  EXPECT_EQ(0, masked.path_set_attributes(kCurrentDir, (dir / "F").c_str(), kAttrHidden));
  umask(mask);
  EXPECT_EQ(0664u, mode_of(dir / "F"));
  EXPECT_EQ(0, files.path_get_attributes(kCurrentDir, (dir / "F").c_str()));

  // Setting read-only removes every write bit, so 0664 becomes 0444.
  EXPECT_EQ(0, files.path_set_attributes(kCurrentDir, (dir / "F").c_str(), kAttrReadOnly));
  EXPECT_EQ(0444u, mode_of(dir / "F"));
}

TEST(PosixFilesTest, StampIsLocalWallClockTimeInEveryZone) {
  struct Case {
    const char* tz;
  } cases[] = {{"UTC0"}, {"EST5EDT,M3.2.0,M11.1.0"}, {"JST-9"}};
  uint16_t date, time;
  // 41 seconds packs as 20 half-seconds, so the time expected below is 9:30:40.
  pack_stamp({2003, 7, 14, 9, 30, 41}, &date, &time);
  for (const Case& c : cases) {
    // The zones are one with no offset, one in daylight time in July and one east of UTC; each is
    // in force for this pass only.
    test::ScopedTimeZone zone(c.tz);
    TempDir dir;
    PosixFileSystem files;
    test::write_file(dir / "F", "x");
    // The access time is read before the write time is set, so the check below shows that setting
    // the write time left it alone.
    long long accessed = test::access_time(dir / "F");
    FileHandle file = files.file_open(kCurrentDir, (dir / "F").c_str(), OpenMode::WriteKeep);
    EXPECT_EQ(0, files.file_set_write_time(file, date, time));
    files.file_close(file);
    // The stamp is wall-clock time in the current zone, so the same stamp gives a different epoch
    // value in each zone.
    EXPECT_EQ(test::local_epoch(c.tz, 2003, 7, 14, 9, 30, 40),
              test::modification_time(dir / "F"))
        << c.tz;
    EXPECT_EQ(accessed, test::access_time(dir / "F")) << c.tz;
  }
}

TEST(PosixFilesTest, ImpossibleStampLeavesTheTimeAlone) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "F", "x");
  long long before = test::modification_time(dir / "F");
  FileHandle file = files.file_open(kCurrentDir, (dir / "F").c_str(), OpenMode::WriteKeep);
  uint16_t date, time;
  // Month 13 still packs but is impossible, so the call must return -1 and leave the modification
  // time as it was.
  pack_stamp({1999, 13, 1, 0, 0, 0}, &date, &time);
  EXPECT_EQ(-1, files.file_set_write_time(file, date, time));
  files.file_close(file);
  EXPECT_EQ(before, test::modification_time(dir / "F"));
}

TEST(PosixFilesTest, OpenModesKeepOrTruncate) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "F", "12345");
  FileHandle keep = files.file_open(kCurrentDir, (dir / "F").c_str(), OpenMode::WriteKeep);
  EXPECT_EQ(5, files.file_length(keep));
  files.file_close(keep);
  FileHandle cut =
      files.file_open(kCurrentDir, (dir / "F").c_str(), OpenMode::WriteTruncate);
  EXPECT_EQ(0, files.file_length(cut));
  EXPECT_EQ(3, files.file_write(cut, "abc", 3));
  files.file_close(cut);
  EXPECT_EQ("abc", test::read_file(dir / "F"));
  // A missing parent directory makes the open fail with kNoFile instead of creating the directory.
  EXPECT_EQ(kNoFile,
            files.file_open(kCurrentDir, (dir / "no/F").c_str(), OpenMode::WriteKeep));
}

TEST(PosixFilesTest, AReadOnlyFileOpenedToWriteIsWrittenAndStaysWritable) {
  // Root may open it as it is, anyone else only once it is writable: either
  // way it ends up writable.
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "F", "old");
  chmod((dir / "F").c_str(), 0444);
  FileHandle file =
      files.file_open(kCurrentDir, (dir / "F").c_str(), OpenMode::WriteTruncate);
  ASSERT_NE(kNoFile, file);
  EXPECT_EQ(3, files.file_write(file, "new", 3));
  files.file_close(file);
  EXPECT_EQ("new", test::read_file(dir / "F"));
  EXPECT_NE(0u, mode_of(dir / "F") & S_IWUSR);
}

TEST(PosixFilesTest, DirectoriesAreMadeOneLevelAndNeverDeletedAsFiles) {
  TempDir dir;
  PosixFileSystem files;
  // dir_create makes one level only: an existing name fails, and so does a path whose parent is
  // missing.
  EXPECT_EQ(0, files.dir_create((dir / "A").c_str()));
  EXPECT_EQ(-1, files.dir_create((dir / "A").c_str()));
  EXPECT_EQ(-1, files.dir_create((dir / "B/C").c_str()));
  // path_delete refuses a directory and leaves it in place.
  EXPECT_EQ(-1, files.path_delete((dir / "A").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "A"));
}

TEST(PosixFilesTest, OnlyAnEmptyDirectoryIsRemovedAndALinkToOneNever) {
  TempDir dir;
  PosixFileSystem files;
  std::filesystem::create_directories(dir / "EMPTY");
  std::filesystem::create_directories(dir / "FULL");
  test::write_file(dir / "FULL" / "F", "x");
  // Relative link targets resolve from dir, so LINK points at the full directory and LINK2 at the
  // empty one.
  std::filesystem::create_directory_symlink("FULL", dir / "LINK");
  std::filesystem::create_directory_symlink("EMPTY", dir / "LINK2");
  test::write_file(dir / "FILE", "x");
  EXPECT_EQ(0, files.dir_remove((dir / "EMPTY").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "EMPTY"));
  // A non-empty directory, a link to either directory and a plain file all give -1, and both links
  // stay links.
  EXPECT_EQ(-1, files.dir_remove((dir / "FULL").c_str()));
  EXPECT_EQ(-1, files.dir_remove((dir / "LINK").c_str()));
  EXPECT_EQ(-1, files.dir_remove((dir / "LINK2").c_str()));
  EXPECT_EQ(-1, files.dir_remove((dir / "FILE").c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir / "FULL" / "F"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "LINK"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "LINK2"));
}

// What an update finds where it expects a release's file: only a regular
// file that stands there itself is opened; nothing else is, so nothing
// can hold the installer up or lead it outside.
TEST(PosixFilesTest, AnInstalledFileIsOpenedOnlyWhenItIsARegularFileItself) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "FILE", "bytes");
  test::write_file(dir / "OUTSIDE", "bytes");
  ASSERT_EQ(0, mkfifo((dir / "FIFO").c_str(), 0644));
  std::filesystem::create_symlink("OUTSIDE", dir / "LINK");
  // A link to a device and a link to a regular file both count as NotAFile, because a link is
  // never followed.
  std::filesystem::create_symlink("/dev/zero", dir / "DEVICE");
  std::filesystem::create_directory(dir / "DIR");
  const struct {
    const char* name;
    Standing standing;
  } cases[] = {
      {"FILE", Standing::File},       {"NONE", Standing::Nothing},
      {"NONE/F", Standing::Nothing},  {"FIFO", Standing::NotAFile},
      {"LINK", Standing::NotAFile},   {"DEVICE", Standing::NotAFile},
      {"DIR", Standing::NotAFile},    {"FILE/F", Standing::Unreadable},
  };
  // A path through a regular file, FILE/F, is Unreadable, while a path whose directory is missing,
  // NONE/F, is Nothing.
  for (const auto& c : cases) {
    Standing standing = Standing::Nothing;
    FileHandle file =
        files.file_open_installed((dir / c.name).c_str(), &standing);
    EXPECT_EQ(c.standing, standing) << c.name;
    EXPECT_EQ(c.standing == Standing::File, file != kNoFile) << c.name;
    if (file == kNoFile) continue;
    char bytes[8];
    // An 8-byte read at offset 0 returns the 5 bytes there; a short read at the end is not an
    // error.
    EXPECT_EQ(5, files.file_read_at(file, 0, bytes, sizeof bytes));
    files.file_close(file);
  }
}

TEST(PosixFilesTest, OnlyTheUsersOwnFileOfOneNameIsReadAsTheUserLeftIt) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "OWN", "0123456789");
  test::write_file(dir / "TWICE", "bytes");
  // TWICE has a second name, so it is not the user's file alone and is not read.
  std::filesystem::create_hard_link(dir / "TWICE", dir / "TWICE2");
  test::write_file(dir / "OUTSIDE", "bytes");
  std::filesystem::create_symlink("OUTSIDE", dir / "LINK");
  ASSERT_EQ(0, mkfifo((dir / "FIFO").c_str(), 0644));
  std::filesystem::create_directory(dir / "DIR");
  test::write_file(dir / "OTHERS", "bytes");
  // Only root can give a file away; anyone else reads it as their own.
  std::optional<test::User> user = test::unprivileged_user();
  // OTHERS belongs to someone else only when the test runs as root, an unprivileged user is found
  // and chown succeeds. Otherwise it is the runner's own file and reads like OWN.
  bool others = geteuid() == 0 && user &&
                chown((dir / "OTHERS").c_str(), user->uid, user->gid) == 0;
  const struct {
    const char* name;
    long read;
  } cases[] = {
      {"OWN", 4},             {"NONE", -1},          {"NONE/F", -1},
      {"TWICE", kNotAFile},   {"LINK", kNotAFile},   {"FIFO", kNotAFile},
      {"DIR", kNotAFile},     {"OTHERS", others ? kNotAFile : 4},
  };
  for (const auto& c : cases) {
    char bytes[4];
    // The 4-byte buffer caps the read, so the ten-byte OWN returns 4. Missing paths give -1, and
    // anything that is not a lone regular file gives kNotAFile.
    EXPECT_EQ(c.read,
              files.user_file_read((dir / c.name).c_str(), bytes, sizeof bytes))
        << c.name;
  }
}

TEST(PosixFilesTest, ADeleteTellsAFileGoneFromOneThatStays) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "FILE", "x");
  std::filesystem::create_directory(dir / "DIR");
  // In order: the file goes, then it is gone; a path through a missing
  // directory or through a file leads to nothing; a directory stays.
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"FILE", 0},           {"FILE", kNothingThere},
      {"NONE/F", kNothingThere}, {"DIR/F", kNothingThere},
      {"DIR", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.result, files.path_delete((dir / c.name).c_str())) << c.name;
  test::write_file(dir / "FILE", "x");
  // Through a regular file, path_delete reports kNothingThere, where file_open_installed reports
  // Unreadable for the same shape of path.
  EXPECT_EQ(kNothingThere, files.path_delete((dir / "FILE/F").c_str()));
}

TEST(PosixFilesTest, TheInstallDirectoryIsLockedForOneRunAtATime) {
  TempDir dir;
  // dir_lock takes no path, so the test makes dir the current directory for it.
  test::ScopedChdir here(dir.path());
  PosixFileSystem first, second;
  bool busy = true;
  FileHandle lock = first.dir_lock(&busy);
  ASSERT_NE(kNoFile, lock);
  EXPECT_FALSE(busy);
  // Two objects in one process conflict, so the lock is held per handle, not per process; busy
  // reports that another holder has it.
  EXPECT_EQ(kNoFile, second.dir_lock(&busy));
  EXPECT_TRUE(busy);
  first.file_close(lock);
  FileHandle again = second.dir_lock(&busy);
  EXPECT_NE(kNoFile, again);
  EXPECT_FALSE(busy);
  second.file_close(again);
  // Nothing was made in the directory for it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PosixFilesTest, PayloadNamesUseTheBackslashAsSeparator) {
  PosixFileSystem files;
  char path[kNativePathSize];
  // The backslash becomes '/', and the payload byte \x94 must come out as U+00F6 in UTF-8, so one
  // byte becomes two.
  ASSERT_TRUE(files.path_from_payload("MISC\\\x94L.TXT", path, sizeof path));
  EXPECT_STREQ("MISC/\u00F6L.TXT", path);
}

}  // namespace
}  // namespace velk
