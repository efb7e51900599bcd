// Updates built from two releases with build --update: installed over the
// older release by the real stub, they leave the newer release in place,
// the user's settings as the user left them; run anywhere else, they are
// refused and change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "tests/support/pack_helpers.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tests/support/tree_text.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::make_file;
using test::run_pack;
using test::TempDir;

const std::string kLongName =
    "\xC3\x9C" "berblick \xE2\x80\x93 eine sehr lange Datei.txt";  // Überblick

// Release 1: files, a program, a read-only file, a long name, a link, an
// empty directory and the package's settings.
void make_release_1(const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "docs" / "old");
  fs::create_directories(root / "empty");
  make_file(root / "README.TXT", "read me\n", 0644, 1600000000);
  make_file(root / "CONFIG.DAT", "defaults 1\n", 0644, 1600000002);
  make_file(root / "bin" / "prog", "#!/bin/sh\necho 1\n", 0755, 1600000004);
  make_file(root / "bin" / "helper", "#!/bin/sh\n", 0755, 1600000006);
  make_file(root / "docs" / "guide.txt", "the guide\n", 0644, 1600000008);
  make_file(root / "docs" / "LICENSE", "the licence\n", 0444, 1600000010);
  make_file(root / "docs" / kLongName, "lang\n", 0644, 1600000012);
  make_file(root / "docs" / "old" / "v1.txt", "version 1\n", 0644,
            1600000014);
  fs::create_symlink("docs", root / "latest");
  test::set_entry_time(root / "latest", 1600000016);
  for (const char* dir : {"docs/old", "docs", "bin", "empty"})
    test::set_entry_time(root / dir, 1600000100);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  std::string command = "cp -a '" + from.string() + "' '" + to.string() + "'";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

void write_at(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::write_file(path, bytes);
}

struct Release2 {
  const char* what;
  std::function<void(const fs::path&)> change;  // of a copy of release 1
  std::vector<std::string> keep = {};           // --keep patterns
};

const Release2 kReleases[] = {
    {"a file's bytes change",
     [](const fs::path& r) { test::write_file(r / "bin/prog", "echo 2\n"); }},
    {"a file comes", [](const fs::path& r) { write_at(r / "NEWS", "new\n"); }},
    {"a file goes", [](const fs::path& r) { fs::remove(r / "README.TXT"); }},
    {"a file is renamed",
     [](const fs::path& r) {
       fs::rename(r / "docs/guide.txt", r / "docs/manual.txt");
     }},
    {"a file moves to a new directory, its old one goes",
     [](const fs::path& r) {
       fs::create_directories(r / "archive/2024");
       fs::rename(r / "docs/old/v1.txt", r / "archive/2024/v1.txt");
       fs::remove(r / "docs/old");
     }},
    {"an empty directory goes",
     [](const fs::path& r) { fs::remove(r / "empty"); }},
    {"a file's time changes, nothing else",
     [](const fs::path& r) { test::set_entry_time(r / "bin/helper", 1700000000); }},
    {"a read-only file's time changes",
     [](const fs::path& r) { test::set_entry_time(r / "docs/LICENSE", 1700000000); }},
    {"a file's mode changes",
     [](const fs::path& r) { chmod((r / "bin/helper").c_str(), 0700); }},
    {"a link points elsewhere",
     [](const fs::path& r) {
       fs::remove(r / "latest");
       fs::create_symlink("bin", r / "latest");
     }},
    {"a link goes", [](const fs::path& r) { fs::remove(r / "latest"); }},
    {"a file becomes a directory",
     [](const fs::path& r) {
       fs::remove(r / "README.TXT");
       write_at(r / "README.TXT/part1", "part 1\n");
     }},
    {"a directory becomes a file",
     [](const fs::path& r) {
       fs::remove_all(r / "docs/old");
       test::write_file(r / "docs/old", "now a file\n");
     }},
    {"a file becomes a link",
     [](const fs::path& r) {
       fs::remove(r / "bin/helper");
       fs::create_symlink("prog", r / "bin/helper");
     }},
    {"a long name's file changes",
     [](const fs::path& r) { test::write_file(r / "docs" / kLongName, "neu\n"); }},
    {"the settings change between the releases",
     [](const fs::path& r) { test::write_file(r / "CONFIG.DAT", "defaults 2\n"); }},
    {"the settings go",
     [](const fs::path& r) { fs::remove(r / "CONFIG.DAT"); }},
    {"a kept file comes",
     [](const fs::path& r) { test::write_file(r / "bin/user.cfg", "colour\n"); },
     {"CONFIG.DAT", "*.cfg"}},
    {"nothing changes", [](const fs::path&) {}},
    {"all at once",
     [](const fs::path& r) {
       test::write_file(r / "bin/prog", "echo 2\n");
       test::write_file(r / "CONFIG.DAT", "defaults 2\n");
       fs::remove(r / "README.TXT");
       fs::remove_all(r / "docs/old");
       fs::rename(r / "docs/guide.txt", r / "docs/manual.txt");
       write_at(r / "share/locale/de/prog.mo", "Hallo\n");
       fs::remove(r / "latest");
       fs::create_symlink("share", r / "latest");
       chmod((r / "bin/helper").c_str(), 0700);
     }},
};

struct UpdateCase {
  Release2 release;
  bool store;
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
  *out << c.release.what << (c.store ? " (--store)" : "");
}

std::vector<UpdateCase> update_cases() {
  std::vector<UpdateCase> cases;
  for (const Release2& release : kReleases)
    for (bool store : {false, true}) cases.push_back({release, store});
  return cases;
}

std::vector<std::string> update_args(const fs::path& old_tree,
                                     const fs::path& new_tree,
                                     const fs::path& output, bool store,
                                     const std::vector<std::string>& keep) {
  std::vector<std::string> args = {"build",           "--update",
                                   old_tree.string(), "--from",
                                   new_tree.string(), "-o",
                                   output.string()};
  if (store) args.push_back("--store");
  for (const std::string& pattern : keep) {
    args.push_back("--keep");
    args.push_back(pattern);
  }
  return args;
}

// Two releases, the older installed, the user's settings changed.
class Installed {
 public:
  explicit Installed(const Release2& release) {
    make_release_1(dir_ / "1.0");
    copy_tree(dir_ / "1.0", dir_ / "1.1");
    release.change(dir_ / "1.1");
    test::PackResult full =
        run_pack({"build", "--from", (dir_ / "1.0").string(), "-o",
                  (dir_ / "full").string()});
    EXPECT_EQ(0, full.status) << full.err;
    EXPECT_EQ(0, test::install_without_terminal(dir_ / "full", target()));
    test::write_file(target() / "CONFIG.DAT", "the user's own settings\n");
  }

  fs::path old_tree() const { return dir_ / "1.0"; }
  fs::path new_tree() const { return dir_ / "1.1"; }
  fs::path target() const { return dir_ / "target"; }
  fs::path path(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

class ReleaseUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ReleaseUpdateTest, LeavesTheNewReleaseAndTheUsersSettings) {
  const UpdateCase& c = GetParam();
  Installed installed(c.release);
  auto settings = test::capture_listing(installed.target()).at("CONFIG.DAT");
  fs::path update = installed.path("update");
  test::PackResult built =
      run_pack(update_args(installed.old_tree(), installed.new_tree(), update,
                           c.store, c.release.keep));
  ASSERT_EQ(0, built.status) << built.err;
  test::PackResult verified = run_pack({"verify", update.string()});
  EXPECT_EQ(0, verified.status) << verified.err;

  fs::copy_file(update, installed.target() / "SETUP");
  test::ProgramResult run = test::run_setup(installed.target());
  ASSERT_TRUE(test::exited_with(run, 0)) << run.err << run.out;
  EXPECT_FALSE(fs::exists(installed.target() / "SETUP"));

  auto expected = test::capture_listing(installed.new_tree());
  expected["CONFIG.DAT"] = settings;
  EXPECT_EQ("", test::listing_differences(
                    expected, test::capture_listing(installed.target())));
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleaseUpdateTest,
                         ::testing::ValuesIn(update_cases()));

// A directory the new release drops stays when the user keeps a file in
// it; everything else of the update is carried out.
TEST(ReleaseUpdateTest, ADirectoryWithTheUsersFilesInItStays) {
  Installed installed({"", [](const fs::path& r) {
                         fs::remove_all(r / "docs/old");
                       }});
  test::write_file(installed.target() / "docs/old/mine.txt", "mine\n");
  fs::path update = installed.path("update");
  ASSERT_EQ(0, run_pack(update_args(installed.old_tree(), installed.new_tree(),
                                    update, false, {}))
                   .status);
  fs::copy_file(update, installed.target() / "SETUP");
  test::ProgramResult run = test::run_setup(installed.target());
  EXPECT_TRUE(test::exited_with(run, 0)) << run.err;
  EXPECT_FALSE(fs::exists(installed.target() / "docs/old/v1.txt"));
  EXPECT_EQ("mine\n", test::read_file(installed.target() / "docs/old/mine.txt"));
}

struct Refusal {
  const char* what;
  // Makes the directory the update runs in, from the two releases.
  std::function<void(const Installed&)> prepare;
  const char* names;  // the file the message must name
};

const Refusal kRefusals[] = {
    {"a fresh directory",
     [](const Installed& i) {
       fs::remove_all(i.target());
       fs::create_directory(i.target());
     },
     "expects README.TXT as that release installed it, but it is missing, "
     "as is every file it expects"},
    {"a directory of the newer release",
     [](const Installed& i) {
       fs::remove_all(i.target());
       copy_tree(i.new_tree(), i.target());
     },
     "expects README.TXT as that release installed it, but it is missing, "
     "and 1 more file is not as it expects either"},
    {"a file the update replaces, changed by the user",
     [](const Installed& i) {
       test::write_file(i.target() / "bin/prog", "#!/bin/sh\necho mine\n");
     },
     "expects bin/prog as that release installed it, but it was changed"},
    {"a file the update deletes, changed by the user",
     [](const Installed& i) {
       test::write_file(i.target() / "README.TXT", "my notes\n");
     },
     "expects README.TXT as that release installed it, but it was changed"},
    {"a FIFO in place of a file",
     [](const Installed& i) {
       fs::remove(i.target() / "bin/prog");
       mkfifo((i.target() / "bin/prog").c_str(), 0644);
     },
     "but a directory, a link or a special file stands in its place"},
    {"a link to the right bytes outside",
     [](const Installed& i) {
       fs::rename(i.target() / "bin/prog", i.path("outside"));
       fs::create_symlink(i.path("outside"), i.target() / "bin/prog");
     },
     "but a directory, a link or a special file stands in its place"},
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }

class ReleaseUpdateRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReleaseUpdateRefusalTest, ChangesNothingAndKeepsTheInstaller) {
  Installed installed({"", [](const fs::path& r) {
                         test::write_file(r / "bin/prog", "echo 2\n");
                         fs::remove(r / "README.TXT");
                       }});
  GetParam().prepare(installed);
  fs::path update = installed.path("update");
  ASSERT_EQ(0, run_pack(update_args(installed.old_tree(), installed.new_tree(),
                                    update, false, {}))
                   .status);
  fs::copy_file(update, installed.target() / "SETUP");
  std::string before = test::tree_text(installed.target(), {"SETUP"});
  test::ProgramResult run = test::run_setup(installed.target());
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(test::exited_with(run, 2)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(GetParam().names)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("Nothing was changed")) << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_EQ(before, test::tree_text(installed.target(), {"SETUP"}));
  EXPECT_TRUE(fs::exists(installed.target() / "SETUP"));
}

INSTANTIATE_TEST_SUITE_P(Directories, ReleaseUpdateRefusalTest,
                         ::testing::ValuesIn(kRefusals));

// What list shows of an update: each file it expects, how and with what
// size and hash, and what it does.
TEST(ReleaseUpdateTest, ListShowsWhatTheUpdateExpects) {
  Installed installed({"", [](const fs::path& r) {
                         test::write_file(r / "bin/prog", "echo 2\n");
                         fs::remove(r / "README.TXT");
                         fs::remove_all(r / "docs/old");
                       }});
  fs::path update = installed.path("update");
  test::PackResult built = run_pack(update_args(
      installed.old_tree(), installed.new_tree(), update, true, {}));
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_NE(std::string::npos,
            built.out.find(": update: files: 1 changed, 2 deleted; "
                           "directories: 0 new, 1 removed\n"))
      << built.out;
  test::PackResult listed = run_pack({"list", update.string()});
  ASSERT_EQ(0, listed.status) << listed.err;
  // The columns are as wide as their widest entry, which the stub's size
  // changes: the lines are compared with each run of spaces as one.
  auto spaced = [](std::string text) {
    std::string one;
    for (char c : text)
      if (c != ' ' || one.empty() || one.back() != ' ') one += c;
    return one;
  };
  std::string shown = spaced(listed.out);
  for (const char* line :
       {" Expect README.TXT deleted 8 xxh64 ",
        " Expect bin/prog replaced 17 xxh64 ",
        " Expect docs/old/v1.txt deleted 10 xxh64 ",
        " Delete README.TXT\n", " RemoveDirectory docs/old\n",
        "update: runs only where 3 files stand as the release it updates "
        "installed them\n(1 replaced, 2 deleted, 0 kept)\n"})
    EXPECT_NE(std::string::npos, shown.find(line))
        << line << "\nnot in:\n" << listed.out;
}

// verify and extract read an update like any installer: extract writes
// what it carries and, as with Delete records, removes nothing.
TEST(ReleaseUpdateTest, VerifyAndExtractReadAnUpdate) {
  Installed installed({"", [](const fs::path& r) {
                         test::write_file(r / "bin/prog", "echo 2\n");
                         fs::remove_all(r / "docs/old");
                       }});
  fs::path update = installed.path("update");
  ASSERT_EQ(0, run_pack(update_args(installed.old_tree(), installed.new_tree(),
                                    update, false, {}))
                   .status);
  test::PackResult verified = run_pack({"verify", update.string()});
  EXPECT_EQ(0, verified.status) << verified.err;
  fs::path unpacked = installed.path("unpacked");
  test::PackResult extracted =
      run_pack({"extract", update.string(), unpacked.string()});
  ASSERT_EQ(0, extracted.status) << extracted.err;
  EXPECT_NE(std::string::npos,
            extracted.out.find("1 Execute or Delete record not carried out, "
                               "nor 1 RemoveDirectory record"))
      << extracted.out;
  EXPECT_EQ("echo 2\n", test::read_file(unpacked / "bin/prog"));
}

}  // namespace
}  // namespace velk
