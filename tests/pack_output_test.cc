// velk-pack never writes over a file it reads. -o may name nothing yet, or
// a file that nothing the build reads leads to; among the files of a tree
// (--from, --update's OLD and NEW) it may name only a velk installer
// standing at -o itself, which is the product of an earlier build and is
// left out of the package. Anything else -o leads to that the build reads
// (the script, the stub, a File record's source, a file of a tree, by any
// path, hard link or symbolic link) is refused with both names, and
// nothing changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"
#include "tests/support/tree_text.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Everything a build reads, with other names that lead there.
void make_sources(const fs::path& at) {
  test::ScopedChdir inside(at);
  for (const char* dir : {"tree/sub", "old", "new", "deref", "built", "twice"})
    fs::create_directories(dir);
  test::write_file("pkg.vpk", "Directory .\nFile a.txt\n");
  test::write_file("a.txt", "a");
  test::write_file("stub", "a stub");
  test::write_file("tree/important.txt", "the user's work");
  test::write_file("tree/sub/data.txt", "data");
  test::write_file("old/data.txt", "release 1.0");
  test::write_file("old/same.txt", "in both releases");
  test::write_file("new/data.txt", "release 1.1");
  test::write_file("new/same.txt", "in both releases");
  test::write_file("outside.txt", "what a link of deref leads to");
  test::write_file("deref/in.txt", "in");
  fs::create_symlink("../outside.txt", "deref/out-link");
  fs::create_hard_link("tree/important.txt", "hard-important");
  fs::create_symlink("tree/important.txt", "link-important");
  fs::create_directory_symlink("tree", "via-tree");
  fs::create_hard_link("a.txt", "hard-a");
  fs::create_symlink("a.txt", "link-a");
  fs::create_hard_link("old/data.txt", "hard-old-data");
  // Installers from earlier builds: one that a tree holds alone, one that
  // it holds under a second name too, and one that a script packs.
  ASSERT_EQ(0, test::run_pack({"build", "pkg.vpk", "-o", "built/SETUP"}).status);
  test::write_file("built/other.txt", "other");
  fs::copy_file("built/SETUP", "twice/SETUP");
  fs::create_hard_link("twice/SETUP", "twice/SETUP2");
  test::write_file("installer.vpk", "Directory .\nFile built/SETUP SETUP\n");
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // -o last
  // The error, or "" when the build succeeds and says `summary`.
  std::string message;
  std::string summary = "";
};

// "SOURCE: -o OUTPUT" and why.
std::string refused(const std::string& source, const std::string& output,
                    const std::string& why) {
  return source + ": -o " + output + why;
}

const std::string kOther = "; write the installer to another file";
// -o names the file itself, or it leads there by another path.
const std::string kPacked =
    " names this file, which the build packs and which is not a velk "
    "installer" + kOther;
const std::string kAnotherPath = " names this file by another path" + kOther;
const std::string kSource = " names this File record's source" + kOther;

const std::vector<OutputCase>& output_cases() {
  static const std::vector<OutputCase> cases = {
      // The script and the stub.
      {"Script",
       {"build", "pkg.vpk", "-o", "pkg.vpk"},
       "pkg.vpk: -o names the script pkg.vpk" + kOther},
      {"Stub",
       {"build", "pkg.vpk", "--stub", "stub", "-o", "stub"},
       "stub: -o names the stub stub" + kOther},
      // A File record's source, by its name and by others; a script packs
      // what it names, installers too.
      {"ScriptSource",
       {"build", "pkg.vpk", "-o", "a.txt"},
       refused("pkg.vpk:2", "a.txt", kSource)},
      {"ScriptSourceByHardLink",
       {"build", "pkg.vpk", "-o", "hard-a"},
       refused("pkg.vpk:2", "hard-a", kSource)},
      {"ScriptSourceBySymbolicLink",
       {"build", "pkg.vpk", "-o", "link-a"},
       refused("pkg.vpk:2", "link-a", kSource)},
      {"ScriptSourceThatIsAnInstaller",
       {"build", "installer.vpk", "-o", "built/SETUP"},
       refused("installer.vpk:2", "built/SETUP", kSource)},
      // A file of a tree.
      {"TreeFile",
       {"build", "--from", "tree", "-o", "tree/important.txt"},
       refused("tree/important.txt", "tree/important.txt", kPacked)},
      {"TreeFileBelow",
       {"build", "--from", "tree", "-o", "tree/sub/data.txt"},
       refused("tree/sub/data.txt", "tree/sub/data.txt", kPacked)},
      {"TreeFileByAnotherSpelling",
       {"build", "--from", "tree", "-o", "tree/sub/../important.txt"},
       refused("tree/important.txt", "tree/sub/../important.txt", kPacked)},
      {"TreeFileThroughALinkedDirectory",
       {"build", "--from", "tree", "-o", "via-tree/important.txt"},
       refused("tree/important.txt", "via-tree/important.txt", kPacked)},
      {"TreeFileByHardLink",
       {"build", "--from", "tree", "-o", "hard-important"},
       refused("tree/important.txt", "hard-important", kAnotherPath)},
      {"TreeFileBySymbolicLink",
       {"build", "--from", "tree", "-o", "link-important"},
       refused("tree/important.txt", "link-important", kAnotherPath)},
      {"WhatADereferencedLinkLeadsTo",
       {"build", "--from", "deref", "--dereference", "-o", "outside.txt"},
       refused("deref/out-link", "outside.txt", kAnotherPath)},
      {"InstallerThatTheTreeHoldsUnderAnotherNameToo",
       {"build", "--from", "twice", "-o", "twice/SETUP"},
       refused("twice/SETUP2", "twice/SETUP", kAnotherPath)},
      // A file of either release of an update.
      {"OldReleaseFile",
       {"build", "--update", "old", "--from", "new", "-o", "old/data.txt"},
       refused("old/data.txt", "old/data.txt", kPacked)},
      {"NewReleaseFile",
       {"build", "--update", "old", "--from", "new", "-o", "new/data.txt"},
       refused("new/data.txt", "new/data.txt", kPacked)},
      {"OldReleaseFileByHardLink",
       {"build", "--update", "old", "--from", "new", "-o", "hard-old-data"},
       refused("old/data.txt", "hard-old-data", kAnotherPath)},
      // What -o may name.
      {"NothingYet",
       {"build", "--from", "tree", "-o", "setup"},
       "",
       "setup: 5 records, 2 files"},
      {"NothingYetInsideTheTree",
       {"build", "--from", "tree", "-o", "tree/setup"},
       "",
       "tree/setup: 5 records, 2 files"},
      {"NothingYetInsideTheOldRelease",
       {"build", "--update", "old", "--from", "new", "-o", "old/update"},
       "",
       "old/update: update: files: 1 changed"},
      {"AnInstallerInsideTheTree",
       {"build", "--from", "built", "-o", "built/SETUP"},
       "",
       "built/SETUP: 2 records, 1 file"},
  };
  return cases;
}

// `text` of tree_text() without the line of `path`.
std::string without(std::string text, const std::string& path) {
  size_t at = text.find(path + ": ");
  if (at != std::string::npos && (at == 0 || text[at - 1] == '\n'))
    text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class OutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputTest, ReplacesNothingTheBuildReads) {
  const OutputCase& c = GetParam();
  TempDir dir;
  make_sources(dir.path());
  test::ScopedChdir inside(dir.path());
  std::string before = test::tree_text(".");

  test::PackResult result = test::run_pack(c.args);

  if (!c.message.empty()) {
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("velk-pack: " + c.message + "\n", result.err);
    EXPECT_EQ(before, test::tree_text("."));
    return;
  }
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_NE(std::string::npos, result.out.find(c.summary)) << result.out;
  // Only the output changed: nothing was written over anything else, and
  // it was not packed into itself.
  std::string output = c.args.back();
  EXPECT_EQ(without(before, output), without(test::tree_text("."), output));
  test::PackResult listed = test::run_pack({"list", output});
  EXPECT_EQ(std::string::npos, listed.out.find("SETUP")) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputTest,
                         ::testing::ValuesIn(output_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velk
