// Trees that no one here wrote, taken from installed Debian packages: packed
// with build --from, installed on a terminal, and compared with the source
// by diff -r and by a listing of names, types, modes, times to the second
// and link targets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/pack_helpers.h"
#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

struct RealTree {
  const char* what;
  const char* package;  // the Debian package that installs it
  // The tree; for a Python standard library, any version's.
  std::vector<std::string> candidates;
  bool dereference;  // it holds links that lead out of it
};

void PrintTo(const RealTree& tree, std::ostream* out) { *out << tree.what; }

// The first candidate that is there, or "".
std::string find_tree(const RealTree& tree) {
  for (const std::string& path : tree.candidates)
    if (fs::is_directory(path)) return path;
  return "";
}

std::vector<std::string> python_libraries() {
  std::vector<std::string> found;
  for (int minor = 20; minor >= 7; --minor) {
    std::string path = "/usr/lib/python3." + std::to_string(minor);
    if (fs::exists(path + "/os.py")) found.push_back(path);
  }
  return found;
}

class RealTreeTest : public ::testing::TestWithParam<RealTree> {};

TEST_P(RealTreeTest, PackedInstalledOnATerminalAndTheSameAsItsSource) {
  const RealTree& tree = GetParam();
  std::string source = find_tree(tree);
  if (source.empty())
    GTEST_SKIP() << tree.what << " is not here: install Debian's "
                 << tree.package << " (scripts/install-deps does)";
  test::TempDir dir;
  fs::create_directory(dir / "target");
  std::string setup = (dir / "target" / "SETUP").string();
  // Compressed, as build does by default, at a quick level: the decoder
  // stub installs them; the default level would only take longer.
  std::vector<std::string> args = {"build", "--from", source, "-o",
                                   setup,   "--level", "3"};
  if (tree.dereference) args.push_back("--dereference");
  test::PackResult built = test::run_pack(args);
  ASSERT_EQ(0, built.status) << built.err;

  test::PtyOptions options;
  options.program = setup;
  options.directory = (dir / "target").string();
  test::PtySession session(options);
  int status = session.wait_for_exit(std::chrono::seconds(240));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << session.screen_text();
  EXPECT_TRUE(session.wait_for_text("Installation complete."));
  ASSERT_FALSE(fs::exists(setup));

  std::string diff = "diff -r '" + source + "' '" +
                     (dir / "target").string() + "' >/dev/null";
  EXPECT_EQ(0, std::system(diff.c_str())) << diff;
  auto expected = test::capture_listing(source, tree.dereference);
  auto installed = test::capture_listing(dir / "target");
  EXPECT_EQ(expected.size(), installed.size());
  // Entry by entry, so that a difference names its path.
  EXPECT_EQ("", test::listing_differences(expected, installed));
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealTreeTest,
    ::testing::Values(
        // A program: executables, and links among them.
        RealTree{"git's programs", "git", {"/usr/lib/git-core"}, false},
        // Thousands of files with long names, links out of the tree too.
        RealTree{"Python's standard library", "libpython3-stdlib",
                 python_libraries(), true},
        // Documentation: deep paths, links to licences elsewhere.
        RealTree{"git's documentation", "git", {"/usr/share/doc/git"},
                 true}));

// A publisher's tree, git's documentation, packed as a new user would: its
// own title, files the user may edit kept, a command run at the end, and
// the script --script-out writes, which builds the same bytes. Installed,
// it is the source; installed again over the user's edits, they stay.
TEST(RealTreeTest, PackedWithTheTitleKeptFilesAndACommandAndAsAScript) {
  const std::string source = "/usr/share/doc/git";
  if (!fs::is_directory(source))
    GTEST_SKIP() << "git's documentation is not here: install Debian's git "
                    "(scripts/install-deps does)";
  test::TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::PackResult built = test::run_pack(
      {"build", "--from", source, "--dereference", "-o", "setup", "--level",
       "3", "--title", "Git 2 documentation", "--keep", "README.md",
       "--keep", "copyright", "--execute", "cat README.md > README.copy",
       "--script-out", "git-docs.vpk"});
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_EQ("", built.err);
  test::PackResult rebuilt = test::run_pack(
      {"build", "git-docs.vpk", "-o", "again", "--level", "3"});
  ASSERT_EQ(0, rebuilt.status) << rebuilt.err;
  EXPECT_TRUE(test::read_file("setup") == test::read_file("again"));

  ASSERT_EQ(0, test::install_without_terminal("setup", "target"));
  EXPECT_EQ(test::read_file(source + "/README.md"),
            test::read_file("target/README.copy"));
  fs::remove("target/README.copy");
  auto expected = test::capture_listing(source, true);
  EXPECT_EQ("", test::listing_differences(expected,
                                          test::capture_listing("target")));

  test::write_file("target/README.md", "the user's own notes\n");
  test::write_file("target/RelNotes/2.0.0.txt", "damaged\n");
  ASSERT_EQ(0, test::install_without_terminal("setup", "target"));
  EXPECT_EQ("the user's own notes\n", test::read_file("target/README.md"));
  EXPECT_EQ(test::read_file(source + "/RelNotes/2.0.0.txt"),
            test::read_file("target/RelNotes/2.0.0.txt"));
}

}  // namespace
}  // namespace velk
