// Updates between two releases of trees no one here wrote, from installed
// Debian packages: the newer release is made from the older by changing,
// adding, removing and renaming files. The older is installed by a full
// installer, the user changes the settings, the update runs on a terminal
// and leaves the newer release with the user's settings; a fresh directory,
// the newer release and a tampered installation are refused, unchanged.
// An update that changes one file of a tree of thousands stays small.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/expectation.h"
#include "payload/extension.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"
#include "tests/support/tree_text.h"
#include "tools/embedded_stub.h"
#include "tools/installer_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::run_pack;
using test::TempDir;

const char kGitDocs[] = "/usr/share/doc/git";

std::string python_library() {
  for (int minor = 20; minor >= 7; --minor) {
    std::string path = "/usr/lib/python3." + std::to_string(minor);
    if (fs::exists(path + "/os.py")) return path;
  }
  return "";
}

// A copy of a tree, links resolved: those that lead out of it would lead
// nowhere from the copy.
void copy_resolved(const fs::path& from, const fs::path& to) {
  std::string command =
      "cp -rL --preserve=all '" + from.string() + "' '" + to.string() + "'";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

void copy_as_is(const fs::path& from, const fs::path& to) {
  std::string command = "cp -a '" + from.string() + "' '" + to.string() + "'";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// The regular files below `root`, by path from it, in order.
std::vector<std::string> files_in(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && !entry.is_symlink())
      files.push_back(entry.path().lexically_relative(root).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Release 1.1 from a copy of 1.0: files changed, added, removed and
// renamed, a directory dropped with its files, a mode changed, new
// settings.
void make_next_release(const fs::path& root) {
  std::vector<std::string> files = files_in(root);
  ASSERT_GT(files.size(), 100u);
  auto pick = [&](size_t i) { return root / files[i * files.size() / 10]; };
  for (size_t i : {1, 2, 3}) {
    std::string bytes = test::read_file(pick(i));
    test::write_file(pick(i), bytes + "\npatched in 1.1\n");
  }
  fs::remove(pick(4));
  fs::rename(pick(5), pick(5).parent_path() / "renamed-in-1.1");
  fs::create_directories(root / "added" / "deeper");
  fs::rename(pick(6), root / "added" / "deeper" / "moved");
  test::write_file(root / "added" / "NEW-IN-1.1", "new\n");
  fs::permissions(pick(7), fs::perms::owner_all | fs::perms::group_read);
  // A directory the files above are not in goes, with its own files.
  std::vector<fs::path> picked;
  for (size_t i = 1; i <= 7; ++i) picked.push_back(pick(i).parent_path());
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    fs::path dropped = (root / *it).parent_path();
    if (dropped == root || !fs::exists(dropped) ||
        std::find(picked.begin(), picked.end(), dropped) != picked.end())
      continue;
    fs::remove_all(dropped);
    break;
  }
  test::write_file(root / "CONFIG.DAT", "colour=blue\nnew-option=1\n");
}

// Two releases of a real tree, the older installed, the user's settings
// changed: where each test starts.
class RealReleases {
 public:
  // An empty source: the tree is not installed here.
  explicit RealReleases(const std::string& source) {
    if (source.empty()) return;
    copy_resolved(source, old_tree());
    test::write_file(old_tree() / "CONFIG.DAT", "colour=blue\n");
    copy_as_is(old_tree(), new_tree());
    make_next_release(new_tree());
    test::PackResult full =
        run_pack({"build", "--from", old_tree().string(), "-o",
                  (dir_ / "full").string(), "--level", "3"});
    EXPECT_EQ(0, full.status) << full.err;
    EXPECT_EQ(0, test::install_without_terminal(dir_ / "full", target()));
    test::write_file(target() / "CONFIG.DAT", "colour=green # the user's\n");
  }

  fs::path old_tree() const { return dir_ / "1.0"; }
  fs::path new_tree() const { return dir_ / "1.1"; }
  fs::path target() const { return dir_ / "target"; }
  fs::path update() const { return dir_ / "update-1.1"; }

  test::PackResult build_update(bool store) const {
    std::vector<std::string> args = {"build", "--update", old_tree().string(),
                                     "--from", new_tree().string(), "-o",
                                     update().string()};
    if (store) args.push_back("--store");
    return run_pack(args);
  }

 private:
  TempDir dir_;
};

class RealTreeUpdateTest : public ::testing::TestWithParam<bool> {};

TEST_P(RealTreeUpdateTest, RunOnATerminalItLeavesTheNewReleaseAndTheSettings) {
  if (!fs::is_directory(kGitDocs))
    GTEST_SKIP() << "git's documentation is not here: install Debian's git "
                    "(scripts/install-deps does)";
  RealReleases releases(kGitDocs);
  std::string settings = test::read_file(releases.target() / "CONFIG.DAT");
  test::PackResult built = releases.build_update(GetParam());
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_NE(std::string::npos, built.err.find("CONFIG.DAT: note: changed"))
      << built.err;

  fs::copy_file(releases.update(), releases.target() / "SETUP");
  test::PtyOptions options;
  options.program = (releases.target() / "SETUP").string();
  options.directory = releases.target().string();
  test::PtySession session(options);
  int status = session.wait_for_exit(std::chrono::seconds(120));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << session.screen_text();
  EXPECT_TRUE(session.wait_for_text("Installation complete."));
  EXPECT_FALSE(fs::exists(releases.target() / "SETUP"));

  EXPECT_EQ(settings, test::read_file(releases.target() / "CONFIG.DAT"));
  auto expected = test::capture_listing(releases.new_tree());
  auto installed = test::capture_listing(releases.target());
  expected.erase("CONFIG.DAT");
  installed.erase("CONFIG.DAT");
  EXPECT_EQ("", test::listing_differences(expected, installed));
}

INSTANTIATE_TEST_SUITE_P(CompressedAndStored, RealTreeUpdateTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Stored"
                                                         : "Compressed");
                         });

struct Elsewhere {
  const char* what;
  // Turns the installation of 1.0 into the directory the update runs in.
  void (*prepare)(const RealReleases&);
  const char* said;  // part of the line on standard error
};

const Elsewhere kElsewhere[] = {
    {"a fresh directory",
     [](const RealReleases& r) {
       fs::remove_all(r.target());
       fs::create_directory(r.target());
     },
     "this directory holds no installation of it"},
    {"the newer release",
     [](const RealReleases& r) {
       fs::remove_all(r.target());
       copy_as_is(r.new_tree(), r.target());
     },
     "more files are not as it expects either"},
    {"a file the update replaces, changed by the user",
     [](const RealReleases& r) {
       std::vector<std::string> files = files_in(r.old_tree());
       fs::path changed = r.target() / files[files.size() / 10];
       test::write_file(changed, test::read_file(changed) + "my note\n");
     },
     "but it was changed (or another release is installed here)"},
};

void PrintTo(const Elsewhere& e, std::ostream* out) { *out << e.what; }

class RealTreeUpdateRefusalTest : public ::testing::TestWithParam<Elsewhere> {};

TEST_P(RealTreeUpdateRefusalTest, IsRefusedBeforeTheScreenWithNothingChanged) {
  if (!fs::is_directory(kGitDocs))
    GTEST_SKIP() << "git's documentation is not here: install Debian's git "
                    "(scripts/install-deps does)";
  RealReleases releases(kGitDocs);
  ASSERT_EQ(0, releases.build_update(false).status);
  GetParam().prepare(releases);
  fs::copy_file(releases.update(), releases.target() / "SETUP");
  std::string before = test::tree_text(releases.target(), {"SETUP"});

  test::PtyOptions options;
  options.program = (releases.target() / "SETUP").string();
  options.directory = releases.target().string();
  test::PtySession session(options);
  int status = session.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(2, WEXITSTATUS(status));
  std::string screen = session.screen_text();
  EXPECT_EQ(0u, screen.find("velk-install: ")) << screen;
  // Read from what was sent, where the terminal has not wrapped it.
  EXPECT_NE(std::string::npos, session.output().find(GetParam().said))
      << session.output();
  EXPECT_EQ(std::string::npos, screen.find("SOFTWARE INSTALLATION")) << screen;
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_EQ(before, test::tree_text(releases.target(), {"SETUP"}));
  EXPECT_TRUE(fs::exists(releases.target() / "SETUP"));
}

INSTANTIATE_TEST_SUITE_P(Directories, RealTreeUpdateRefusalTest,
                         ::testing::ValuesIn(kElsewhere));

// The bytes of the Expect records: what the update carries to know where
// it may run.
uint64_t fingerprint_bytes(const fs::path& update) {
  auto file = pack::InstallerFile::open(update);
  EXPECT_TRUE(file) << file.error();
  if (!file) return 0;
  uint64_t bytes = 0;
  EXPECT_TRUE(file->for_each_item([&](const pack::Item& item) {
    if (item.expected)
      bytes += kRecordSize *
               extension_record_count(kExpectationHead + item.long_name.size());
  }));
  return bytes;
}

TEST(RealTreeUpdateTest, OneChangedFileOfThousandsMakesASmallUpdate) {
  std::string library = python_library();
  if (library.empty())
    GTEST_SKIP() << "no Python standard library here: install Debian's "
                    "libpython3-stdlib (scripts/install-deps does)";
  TempDir dir;
  copy_resolved(library, dir / "1.0");
  copy_as_is(dir / "1.0", dir / "1.1");
  ASSERT_GT(files_in(dir / "1.0").size(), 1000u);
  fs::path changed = dir / "1.1" / "os.py";
  test::write_file(changed, test::read_file(changed) + "# patched\n");
  uint64_t file_size = fs::file_size(changed);
  // The small stub velk-pack carries, which an update of stored files
  // needs; the one that decodes is larger.
  uint64_t stub_size = pack::embedded_stub().size();
  for (bool store : {false, true}) {
    fs::path update = dir / (store ? "stored" : "compressed");
    std::vector<std::string> args = {"build", "--update",
                                     (dir / "1.0").string(), "--from",
                                     (dir / "1.1").string(), "-o",
                                     update.string()};
    if (store) args.push_back("--store");
    test::PackResult built = run_pack(args);
    ASSERT_EQ(0, built.status) << built.err;
    EXPECT_NE(std::string::npos, built.out.find("update: files: 1 changed\n"))
        << built.out;
    uint64_t fingerprint = fingerprint_bytes(update);
    EXPECT_GT(fingerprint, 0u);
    uint64_t bound = stub_size + file_size + 1024 + fingerprint;
    EXPECT_LT(fs::file_size(update), bound)
        << (store ? "stored" : "compressed") << ": stub " << stub_size
        << ", file " << file_size << ", fingerprint " << fingerprint;
    std::cout << (store ? "stored" : "compressed") << " update: "
              << fs::file_size(update) << " bytes, under " << bound
              << " (stub " << stub_size << " + file " << file_size
              << " + 1024 + fingerprint " << fingerprint << ")\n";
  }
}

}  // namespace
}  // namespace velk
