// The update trap: a Directory record in a KeepExisting section is skipped
// by an update, so the files after it land elsewhere. velk-pack builds such
// a script as it stands, warns about it, and list marks what an update does
// differently.
#include <gtest/gtest.h>

#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::run_pack;
using test::TempDir;

// The name doubles as the test's suffix. warnings is compared exactly, and an empty string means
// the build must write nothing on standard error.
struct UpdateCase {
  const char* name;
  const char* script;
  const char* warnings;  // what the build writes on standard error
};

// Only the first two scripts have an Overwrite record after a kept Directory. In the second, five
// records land elsewhere: the warning names the first three and counts the other two as "2 more".
// The last three scripts warn about nothing.
const UpdateCase kUpdateCases[] = {
    {"FilesAfterAKeptDirectory",
     "Overwrite\n"
     "Directory .\n"
     "File a.txt PROG.EXE\n"
     "KeepExisting\n"
     "Directory DATA\n"
     "File a.txt USERS.DAT\n"
     "Overwrite\n"
     "File a.txt HELP.TXT\n",
     "velk-pack: pkg.vpk:5: warning: Directory DATA stands in a KeepExisting "
     "section, which an update (CONFIG.DAT present) skips: there HELP.TXT "
     "(line 8) lands in the install directory, not in DATA\n"
     "velk-pack: pkg.vpk:5: to have them in DATA in an update too, put this "
     "Directory record before KeepExisting\n"},
    {"ManyFilesAndATouchIntoAnotherDirectory",
     "Directory DOCS\n"
     "KeepExisting\n"
     "Directory DOCS/OLD\n"
     "Overwrite\n"
     "File a.txt A\n"
     "File a.txt B\n"
     "Touch C 2024-01-01 00:00:00\n"
     "File a.txt D\n"
     "File a.txt E\n",
     "velk-pack: pkg.vpk:3: warning: Directory DOCS\\OLD stands in a "
     "KeepExisting section, which an update (CONFIG.DAT present) skips: "
     "there A (line 5), B (line 6), C (line 7) and 2 more land in DOCS, not "
     "in DOCS\\OLD\n"
     "velk-pack: pkg.vpk:3: to have them in DOCS\\OLD in an update too, put "
     "this Directory record before KeepExisting\n"},
    {"KeptSectionThatEndsWithADirectory",
     "KeepExisting\n"
     "Directory DATA\n"
     "File a.txt USERS.DAT\n"
     "Overwrite\n"
     "Directory .\n"
     "File a.txt HELP.TXT\n",
     ""},
    {"OnlyKeptFilesFollow",
     "KeepExisting\n"
     "Directory DATA\n"
     "File a.txt USERS.DAT\n"
     "Execute sh X\n"
     "Delete X\n",
     ""},
    {"KeptDirectoryThatIsAlreadyTheDestination",
     "Directory DATA\n"
     "KeepExisting\n"
     "Directory DATA\n"
     "Overwrite\n"
     "File a.txt HELP.TXT\n",
     ""},
};

// Lets gtest print a failing case by its name rather than its raw bytes.
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class UpdateTrapTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTrapTest, WarnsAndStillBuilds) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("pkg.vpk", GetParam().script);

  test::PackResult result = run_pack({"build", "pkg.vpk", "-o", "setup"});

  EXPECT_EQ(0, result.status);
  EXPECT_EQ(GetParam().warnings, result.err);
  EXPECT_TRUE(std::filesystem::exists("setup"));
}

// Each case name becomes the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Scripts, UpdateTrapTest,
                         ::testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return info.param.name; });

// A mark is the text from "[" on, found after two spaces on a line of list's output. Lines without
// one contribute an empty string, so each position in expected stands for one output line.
TEST(UpdateTrapTest, ListMarksWhatAnUpdateSkipsOrMoves) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("pkg.vpk", kUpdateCases[0].script);
  ASSERT_EQ(0, run_pack({"build", "pkg.vpk", "-o", "setup"}).status);

  test::PackResult result = run_pack({"list", "setup"});

  EXPECT_EQ(0, result.status) << result.err;
  std::vector<std::string> marks;
  for (size_t start = 0, end; start < result.out.size(); start = end + 1) {
    end = result.out.find('\n', start);
    std::string line = result.out.substr(start, end - start);
    size_t mark = line.find("  [");
    marks.push_back(mark == std::string::npos ? "" : line.substr(mark + 2));
  }
  // In the first script, Directory DATA and USERS.DAT sit in the kept section and are skipped by
  // an update. HELP.TXT is then written to the install directory ".".
  std::vector<std::string> expected = {
      "", "", "", "",  // Overwrite, Directory ., PROG.EXE, KeepExisting
      "[update skips]", "[update skips]", "", "[update: in .]",
      "",  // the summary
      "",  // the legend
  };
  EXPECT_EQ(expected, marks) << result.out;
  EXPECT_NE(std::string::npos,
            result.out.find("\n[update ...]: what an update (CONFIG.DAT "
                            "present) does differently\n"));
}

}  // namespace
}  // namespace velk
