// The POSIX file services: attributes, stamps and names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "payload/format.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::TempDir;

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
  PosixFileSystem masked;
  EXPECT_EQ(0, masked.path_set_attributes(kCurrentDir, (dir / "F").c_str(), kAttrHidden));
  umask(mask);
  EXPECT_EQ(0664u, mode_of(dir / "F"));
  EXPECT_EQ(0, files.path_get_attributes(kCurrentDir, (dir / "F").c_str()));

  EXPECT_EQ(0, files.path_set_attributes(kCurrentDir, (dir / "F").c_str(), kAttrReadOnly));
  EXPECT_EQ(0444u, mode_of(dir / "F"));
}

TEST(PosixFilesTest, StampIsLocalWallClockTimeInEveryZone) {
  struct Case {
    const char* tz;
  } cases[] = {{"UTC0"}, {"EST5EDT,M3.2.0,M11.1.0"}, {"JST-9"}};
  uint16_t date, time;
  pack_stamp({2003, 7, 14, 9, 30, 41}, &date, &time);
  for (const Case& c : cases) {
    test::ScopedTimeZone zone(c.tz);
    TempDir dir;
    PosixFileSystem files;
    test::write_file(dir / "F", "x");
    long long accessed = test::access_time(dir / "F");
    FileHandle file = files.file_open(kCurrentDir, (dir / "F").c_str(), OpenMode::WriteKeep);
    EXPECT_EQ(0, files.file_set_write_time(file, date, time));
    files.file_close(file);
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
  EXPECT_EQ(0, files.dir_create((dir / "A").c_str()));
  EXPECT_EQ(-1, files.dir_create((dir / "A").c_str()));
  EXPECT_EQ(-1, files.dir_create((dir / "B/C").c_str()));
  EXPECT_EQ(-1, files.path_delete((dir / "A").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "A"));
}

TEST(PosixFilesTest, OnlyAnEmptyDirectoryIsRemovedAndALinkToOneNever) {
  TempDir dir;
  PosixFileSystem files;
  std::filesystem::create_directories(dir / "EMPTY");
  std::filesystem::create_directories(dir / "FULL");
  test::write_file(dir / "FULL" / "F", "x");
  std::filesystem::create_directory_symlink("FULL", dir / "LINK");
  std::filesystem::create_directory_symlink("EMPTY", dir / "LINK2");
  test::write_file(dir / "FILE", "x");
  EXPECT_EQ(0, files.dir_remove((dir / "EMPTY").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "EMPTY"));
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
  for (const auto& c : cases) {
    Standing standing = Standing::Nothing;
    FileHandle file =
        files.file_open_installed((dir / c.name).c_str(), &standing);
    EXPECT_EQ(c.standing, standing) << c.name;
    EXPECT_EQ(c.standing == Standing::File, file != kNoFile) << c.name;
    if (file == kNoFile) continue;
    char bytes[8];
    EXPECT_EQ(5, files.file_read_at(file, 0, bytes, sizeof bytes));
    files.file_close(file);
  }
}

TEST(PosixFilesTest, OnlyTheUsersOwnFileOfOneNameIsReadAsTheUserLeftIt) {
  TempDir dir;
  PosixFileSystem files;
  test::write_file(dir / "OWN", "0123456789");
  test::write_file(dir / "TWICE", "bytes");
  std::filesystem::create_hard_link(dir / "TWICE", dir / "TWICE2");
  test::write_file(dir / "OUTSIDE", "bytes");
  std::filesystem::create_symlink("OUTSIDE", dir / "LINK");
  ASSERT_EQ(0, mkfifo((dir / "FIFO").c_str(), 0644));
  std::filesystem::create_directory(dir / "DIR");
  test::write_file(dir / "OTHERS", "bytes");
  // Only root can give a file away; anyone else reads it as their own.
  std::optional<test::User> user = test::unprivileged_user();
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
  EXPECT_EQ(kNothingThere, files.path_delete((dir / "FILE/F").c_str()));
}

TEST(PosixFilesTest, TheInstallDirectoryIsLockedForOneRunAtATime) {
  TempDir dir;
  test::ScopedChdir here(dir.path());
  PosixFileSystem first, second;
  bool busy = true;
  FileHandle lock = first.dir_lock(&busy);
  ASSERT_NE(kNoFile, lock);
  EXPECT_FALSE(busy);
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
  ASSERT_TRUE(files.path_from_payload("MISC\\\x94L.TXT", path, sizeof path));
  EXPECT_STREQ("MISC/\u00F6L.TXT", path);
}

}  // namespace
}  // namespace velk
