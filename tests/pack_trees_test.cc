// Trees as tar keeps them: long and Unicode names, deep paths, modes, times
// from any year to the second, symbolic links and empty directories go
// through build --from, extract and the installer and come back the same;
// a walker that knows only the original format still walks such an
// installer safely.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "payload/check.h"
#include "payload/extension.h"
#include "payload/reader.h"
#include "payload/bytes_source.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::run_pack;
using test::TempDir;

// A multi-byte UTF-8 name, to show that names beyond ASCII survive the round trip.
const std::string kJapanese =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1"
    "\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8D.txt";  // 日本語のファイル名.txt

// An ASSERT inside a helper returns only from the helper, so the caller goes on after a failure.
// The path is printed with the failure.
void set_time(const fs::path& path, long long when) {
  ASSERT_TRUE(test::set_entry_time(path, when)) << path;
}

using test::make_file;

// A tree of everything tar keeps.
void make_rich_tree(const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "contrib" / "subtree" / "deeper");
  fs::create_directories(root / "docs");
  fs::create_directories(root / "empty");
  make_file(root / "README", "read me\n", 0644, 1000000000);  // even
  make_file(root / kJapanese, "\xE6\x97\xA5\n", 0644, 1000000001);
  make_file(root / "a file with spaces.md", "spaces\n", 0600, 157766400);
  // On Linux the '\\' is part of the name, not a separator.
  make_file(root / "back\\slash.txt", "\\\n", 0644, 5680281600);  // 2150
  make_file(root / "readonly.txt", "do not touch\n", 0444, 1234567891);
  make_file(root / "bin" / "tinywiki", "#!/bin/sh\necho wiki\n", 0755,
            1700000001);
  fs::create_symlink("tinywiki", root / "bin" / "tinywiki-server");
  set_time(root / "bin" / "tinywiki-server", 1700000003);
  // -86401 is one day and one second before the epoch, so times before 1970 are covered.
  make_file(root / "contrib" / "subtree" / "deeper" / "notes.txt", "deep\n",
            0640, -86401);
  make_file(root / "docs" / "index.html", "<html>\n", 0644, 1600000000);
  fs::create_symlink("../contrib/subtree", root / "docs" / "latest");
  // "nowhere" does not exist: a dangling link must be kept as a link and come back.
  fs::create_symlink("nowhere", root / "docs" / "missing");
  test::write_file(root / "hard1", "one inode\n");
  fs::create_hard_link(root / "hard1", root / "hard2");
  // hard1 and hard2 share one inode, so this one time covers both names.
  set_time(root / "hard1", 1500000000);
  // Directories last, deepest first: what goes into them changes them.
  chmod((root / "docs").c_str(), 0700);
  set_time(root / "docs", 1400000001);
  set_time(root / "empty", 1300000000);
  set_time(root / "contrib" / "subtree" / "deeper", 1200000003);
  set_time(root / "contrib" / "subtree", 1200000002);
  set_time(root / "contrib", 1200000001);
  set_time(root / "bin", 1100000000);
}

int install(const fs::path& setup, const fs::path& target) {
  return test::install_without_terminal(setup, target);
}

// The fixture fixes the umask and the time zone for each test and gives back the old umask
// afterwards.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Modes come back exactly under the usual umask, whoever runs this.
    old_umask_ = umask(022);
  }
  void TearDown() override { umask(old_umask_); }

  TempDir dir;
  // UTC makes the listed times fixed. For example, 1700000001 shows as 2023-11-14 22:13:21.
  test::ScopedTimeZone zone{"UTC"};
  mode_t old_umask_ = 0;
};

// The rich tree is built into one installer, which is both extracted and installed. Both results
// must list exactly as the source does.
TEST_F(TreeTest, WhatTarKeepsComesBackThroughExtractAndTheInstaller) {
  make_rich_tree(dir / "src");
  std::string setup = (dir / "setup").string();
  test::PackResult built =
      run_pack({"build", "--from", (dir / "src").string(), "-o", setup});
  ASSERT_EQ(0, built.status) << built.err;
  test::PackResult extracted =
      run_pack({"extract", setup, (dir / "out").string()});
  ASSERT_EQ(0, extracted.status) << extracted.err;
  ASSERT_EQ(0, install(setup, dir / "installed"));
  fs::remove(dir / "installed" / "SETUP");  // gone anyway: it deletes itself

  auto source = test::capture_listing(dir / "src");
  EXPECT_EQ(source, test::capture_listing(dir / "out"));
  EXPECT_EQ(source, test::capture_listing(dir / "installed"));
  // Hard links come out as separate files with the same contents.
  struct stat one, two;
  // Both names have to exist as installed files before their inodes are compared.
  ASSERT_EQ(0, stat((dir / "installed" / "hard1").c_str(), &one));
  ASSERT_EQ(0, stat((dir / "installed" / "hard2").c_str(), &two));
  EXPECT_NE(one.st_ino, two.st_ino);
}

TEST_F(TreeTest, ListShowsLongNamesModesAndLinkTargets) {
  fs::create_directories(dir / "src" / "bin");
  make_file(dir / "src" / "bin" / "tinywiki-server", "#!/bin/sh\n", 0755,
            1700000001);
  fs::create_symlink("tinywiki-server", dir / "src" / "bin" / "tinywiki");
  set_time(dir / "src" / "bin" / "tinywiki", 1700000002);
  set_time(dir / "src" / "bin", 1700000004);
  std::string setup = (dir / "setup").string();
  // The one-byte stub is why the summary reads "1 stub byte".
  test::write_file(dir / "stub", "S");
  // Stored, so that each record shows at its own offset.
  ASSERT_EQ(0, run_pack({"build", "--from", (dir / "src").string(), "-o",
                         setup, "--stub", (dir / "stub").string(), "--store",
                         "--description",
                         "Tiny wiki", "--start-name", "tinywiki"})
                   .status);
  test::PackResult listed = run_pack({"list", setup});
  ASSERT_EQ(0, listed.status) << listed.err;
  // The listed times follow from the UTC zone. The link was given 1700000002, which shows as
  // 22:13:22, and bin was given 1700000004, which shows as 22:13:24.
  EXPECT_EQ(
      "     Description  Tiny wiki\n"
      "     StartName    tinywiki\n"
      " 53  Directory  .\n"
      " 79  Directory  bin\n"
      "105  Link       tinywiki -> tinywiki-server   2023-11-14 22:13:22\n"
      "209  File       tinywiki-server               2023-11-14 22:13:21  10  "
      "mode=0755\n"
      "349  Directory  bin                           2023-11-14 22:13:24\n"
      "15 records, 1 file, 10 data bytes, 1 stub byte\n",
      listed.out);
}

// COPYING is a relative link and lib an absolute one, and both lead out of src. Both are reported
// in one run and no installer is written. With --dereference, their targets are packed as a plain
// file and a plain directory.
TEST_F(TreeTest, ALinkOutOfTheTreeIsRefusedUnlessDereferenced) {
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "elsewhere" / "lib");
  test::write_file(dir / "elsewhere" / "lib" / "helper.txt", "help\n");
  test::write_file(dir / "elsewhere" / "licence.txt", "free\n");
  fs::create_symlink("../elsewhere/licence.txt", dir / "src" / "COPYING");
  fs::create_symlink((dir / "elsewhere" / "lib").string(), dir / "src" / "lib");
  std::string setup = (dir / "setup").string();

  test::PackResult refused =
      run_pack({"build", "--from", (dir / "src").string(), "-o", setup});
  EXPECT_EQ(1, refused.status);
  std::string src = (dir / "src").string();
  EXPECT_EQ("velk-pack: " + src +
                "/COPYING: it points outside the tree "
                "(../elsewhere/licence.txt); --dereference packs what it "
                "points to\n"
                "velk-pack: " + src + "/lib: it points outside the tree (" +
                (dir / "elsewhere" / "lib").string() +
                "); --dereference packs what it points to\n",
            refused.err);
  EXPECT_FALSE(fs::exists(setup));

  ASSERT_EQ(0, run_pack({"build", "--from", src, "-o", setup,
                         "--dereference"})
                   .status);
  ASSERT_EQ(0, run_pack({"extract", setup, (dir / "out").string()}).status);
  EXPECT_EQ("free\n", test::read_file(dir / "out" / "COPYING"));
  EXPECT_EQ("help\n", test::read_file(dir / "out" / "lib" / "helper.txt"));
  // Dereferenced, lib is extracted as a real directory, not as a link.
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "lib"));
}

// top points back at src, so following it while walking src would never end. The build must stop
// and report a loop rather than recurse.
TEST_F(TreeTest, ALinkBackUpTheTreeIsALoopWhenDereferenced) {
  fs::create_directories(dir / "src" / "a");
  fs::create_symlink(dir / "src", dir / "src" / "a" / "top");
  test::PackResult refused =
      run_pack({"build", "--from", (dir / "src").string(), "-o",
                (dir / "setup").string(), "--dereference"});
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("a loop of links"))
      << refused.err;
}

// What a walker that knows only the original format makes of an installer:
// every file it would write, under the destination it would write it in.
struct OldWalk {
  std::vector<std::string> written;  // "DIR\NAME", as it spells them
  // The name of each kind-2 record, in order.
  std::vector<std::string> directories;
  // The name of each kind-8 record.
  std::vector<std::string> commands;
};

// The payload must first check as sound. The walk then reads records from the first one up to the
// trailer. A kind-2 record changes the destination that later kind-7 and kind-9 names are joined
// to with '\\'.
OldWalk walk_as_an_older_installer(const std::vector<unsigned char>& bytes) {
  BytesSource source(bytes);
  PayloadCheck check = check_payload(source);
  EXPECT_TRUE(check.sound());
  RecordChain chain(source, check.first_record, check.trailer_at());
  OldWalk walk;
  // Names that come before any kind-2 record are written under ".".
  std::string dest = ".";
  RecordAt at;
  // The walk stops at the first step that is not a Record.
  while (chain.next(&at) == ChainStep::Record) {
    std::string name = at.record.name;
    switch (at.record.kind) {
      case 2:
        walk.directories.push_back(name);
        dest = name;
        break;
      case 7:
      case 9:
        walk.written.push_back(dest + "\\" + name);
        break;
      case 8:
        walk.commands.push_back(name);
        break;
      default:  // 10 and above: passed over, 26 bytes each
        break;
    }
  }
  return walk;
}

// Two long names share a prefix, and a real file already holds the first alias they could take.
TEST_F(TreeTest, AnOlderWalkerWritesUniqueShortNamesInsideAndRunsNoCutCommand) {
  make_rich_tree(dir / "src");
  // Two long names alike in their first characters, and a short name that
  // looks like an alias.
  test::write_file(dir / "src" / "contrib" / "subtree" / "long-name-one.txt",
                   "1");
  test::write_file(dir / "src" / "contrib" / "subtree" / "long-name-two.txt",
                   "2");
  test::write_file(dir / "src" / "contrib" / "subtree" / "LONG-N~1.TXT", "3");
  test::write_file(dir / "cmd.vpk",
                   "Directory .\n"
                   "Execute sh -c 'echo a command line much longer than "
                   "thirteen characters'\n");
  std::string setup = (dir / "setup").string();
  ASSERT_EQ(0, run_pack({"build", "--from", (dir / "src").string(), "-o",
                         setup})
                   .status);
  OldWalk walk =
      walk_as_an_older_installer(test::bytes_of(test::read_file(setup)));
  std::set<std::string> unique;
  for (const std::string& path : walk.written) {
    // Every written path holds at least the '\\' the walk inserted, so this measures only the last
    // part. For example, ".\\README" has size 8 and its last '\\' at 1, giving 8 - 1 - 1 = 6.
    EXPECT_LE(path.size() - path.find_last_of('\\') - 1, kMaxNameLength)
        << path;
    EXPECT_EQ(std::string::npos, path.find("..")) << path;
    std::string upper = path;
    // Uppercasing first means two names that differ only in case count as the same file.
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(unique.insert(upper).second) << path << " written twice";
  }
  for (const std::string& path : walk.directories) {
    EXPECT_LE(path.size(), kMaxNameLength) << path;
    EXPECT_NE('\\', path[0]) << path;
    EXPECT_EQ(std::string::npos, path.find("..")) << path;
  }

  ASSERT_EQ(0, run_pack({"build", (dir / "cmd.vpk").string(), "-o", setup})
                   .status);
  walk = walk_as_an_older_installer(test::bytes_of(test::read_file(setup)));
  // The walker must see exactly one command, ":", and not the long command line cut short.
  EXPECT_EQ(std::vector<std::string>{":"}, walk.commands);
}

}  // namespace
}  // namespace velk
