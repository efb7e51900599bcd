// Trees packed without a hand-written script: build --from keeps the
// user's files (--keep), runs commands at the end (--execute), and writes
// the package as a script (--script-out) that builds the same installer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::make_file;
using test::run_pack;
using test::TempDir;

// A package's tree: settings the user edits, a program, its documentation
// in nested directories, a link, an empty directory; times to the second.
void make_product(const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "etc");
  fs::create_directories(root / "share" / "doc" / "tool");
  fs::create_directories(root / "var");
  make_file(root / "CONFIG.DAT", "colour=blue\n", 0644, 1700000000);
  make_file(root / "etc" / "tool.conf", "verbose=0\n", 0600, 1700000001);
  make_file(root / "bin" / "tool", "#!/bin/sh\necho tool\n", 0755,
            1700000003);
  make_file(root / "share" / "doc" / "tool" / "README", "read me\n", 0644,
            1600000000);
  make_file(root / "share" / "doc" / "tool" / "a name with blanks #1.txt",
            "blanks\n", 0644, 1600000001);
  fs::create_symlink("tool", root / "bin" / "tool-latest");
  for (const char* dir : {"var", "share/doc/tool", "share/doc", "share",
                          "etc", "bin"})
    ASSERT_TRUE(test::set_entry_time(root / dir, 1500000000));
}

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override { make_product(dir / "tree"); }

  test::PackResult build(std::vector<std::string> extra) {
    std::vector<std::string> args = {"build", "--from",
                                     (dir / "tree").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_pack(args);
  }

  TempDir dir;
};

// A second installation over the first leaves the files the user edited
// as the user left them, writes the others anew, and runs the commands
// after the files, in the order given.
TEST_F(PublisherTest, KeptFilesStayTheUsersAndCommandsRunLastInOrder) {
  std::string setup = (dir / "setup").string();
  test::PackResult built = build(
      {"-o", setup, "--keep", "CONFIG.DAT", "--keep", "etc/*.conf",
       "--execute", "cat bin/tool > ran.txt", "--execute",
       "echo second >> ran.txt"});
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_EQ("", built.err);

  fs::path target = dir / "target";
  ASSERT_EQ(0, test::install_without_terminal(setup, target));
  EXPECT_EQ("colour=blue\n", test::read_file(target / "CONFIG.DAT"));
  EXPECT_EQ("#!/bin/sh\necho tool\nsecond\n",
            test::read_file(target / "ran.txt"));
  EXPECT_EQ(1700000001, test::modification_time(target / "etc" / "tool.conf"));

  test::write_file(target / "CONFIG.DAT", "colour=green\n");
  test::write_file(target / "etc" / "tool.conf", "verbose=1\n");
  test::write_file(target / "bin" / "tool", "broken\n");
  ASSERT_EQ(0, test::install_without_terminal(setup, target));
  EXPECT_EQ("colour=green\n", test::read_file(target / "CONFIG.DAT"));
  EXPECT_EQ("verbose=1\n", test::read_file(target / "etc" / "tool.conf"));
  EXPECT_EQ("#!/bin/sh\necho tool\n", test::read_file(target / "bin" / "tool"));
  EXPECT_EQ("#!/bin/sh\necho tool\nsecond\n",
            test::read_file(target / "ran.txt"));
  // The directories' times are the tree's, the kept files' sections
  // notwithstanding.
  EXPECT_EQ(1500000000, test::modification_time(target / "etc"));
}

// The kept files go in KeepExisting sections after the others, each behind
// its directory's record, as an update keeps them; the commands come last.
TEST_F(PublisherTest, ListShowsTheKeptSectionsAndTheCommands) {
  std::string setup = (dir / "setup").string();
  ASSERT_EQ(0, build({"-o", setup, "--store", "--keep", "CONFIG.DAT",
                      "--keep", "tool.conf", "--execute", "sh post.sh"})
                   .status);
  test::PackResult listed = run_pack({"list", setup});
  ASSERT_EQ(0, listed.status) << listed.err;
  size_t at = 0;
  for (const char* line :
       {"Directory     .\n", "KeepExisting\n", "File          CONFIG.DAT ",
        "Overwrite\n", "Directory     etc\n", "KeepExisting\n",
        "File          tool.conf ", "Overwrite\n",
        "Directory     var  ", "Execute       sh post.sh\n"}) {
    size_t found = listed.out.find(line, at);
    ASSERT_NE(std::string::npos, found) << line << " in order in\n"
                                        << listed.out;
    at = found + 1;
  }
}

struct RefusedAddition {
  const char* name;
  std::vector<std::string> args;  // after build --from tree -o setup
  std::string message;            // after "velk-pack: "
};

void PrintTo(const RefusedAddition& c, std::ostream* out) { *out << c.name; }

const RefusedAddition kRefusedAdditions[] = {
    {"CommandOverTheLimit",
     {"--execute", std::string(4096, 'x')},
     "--execute: the command line is 4096 bytes long; a command line holds "
     "at most 4095"},
    {"CommandWithALineEnd",
     {"--execute", "echo a\nrm -rf /"},
     "--execute: a command line holds no line end"},
    {"EveryBadCommand",
     {"--execute", "echo a\r", "--execute", "ok", "--execute",
      std::string(5000, 'y')},
     "--execute: a command line holds no line end\n"
     "velk-pack: --execute: the command line is 5000 bytes long; a command "
     "line holds at most 4095"},
    {"TitleOverItsRow",
     {"--title", std::string(67, 'T')},
     "--title: text \"" + std::string(67, 'T') +
         "\" is 67 columns wide; its row has room for 66"},
    {"TitleAndDescriptionOverTheirRow",
     {"--title", std::string(20, 'T'), "--description", std::string(47, 'd')},
     "--title: the title, \" - \" and the description (--description) take "
     "70 columns; row 1 has room for 69"},
};

class RefusedAdditionTest : public ::testing::TestWithParam<RefusedAddition> {
};

TEST_P(RefusedAdditionTest, SaysWhyAndWritesNothing) {
  TempDir dir;
  make_product(dir / "tree");
  std::vector<std::string> args = {"build", "--from", (dir / "tree").string(),
                                   "-o", (dir / "setup").string()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  test::PackResult result = run_pack(args);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("velk-pack: " + GetParam().message + "\n", result.err);
  EXPECT_FALSE(fs::exists(dir / "setup"));
}

INSTANTIATE_TEST_SUITE_P(Additions, RefusedAdditionTest,
                         ::testing::ValuesIn(kRefusedAdditions),
                         [](const auto& info) { return info.param.name; });

// A pattern that matches no file is named, and the build goes on.
TEST_F(PublisherTest, KeepPatternsThatMatchNothingAreNamed) {
  std::string tree = (dir / "tree").string();
  test::PackResult built =
      build({"-o", (dir / "setup").string(), "--keep", "*.cfg", "--keep",
             "CONFIG.DAT", "--keep", "etc/tool.conf/x"});
  EXPECT_EQ(0, built.status);
  EXPECT_EQ("velk-pack: warning: --keep *.cfg matches no file of " + tree +
                "\n"
                "velk-pack: warning: --keep etc/tool.conf/x matches no file "
                "of " + tree + "\n",
            built.err);
}

// Everything a tree holds, written as a script and built from it, makes
// the same installer byte for byte: texts, kept files, commands, names
// with blanks and '#', modes, links, empty directories, and times in the
// hour that the autumn clock change repeats, which only universal time
// tells apart.
TEST_F(PublisherTest, TheScriptItWritesBuildsTheSameInstaller) {
  test::ScopedTimeZone zone("Europe/Berlin");
  // 2023-10-29 02:30:00 CEST and, an hour later, 02:30:01 CET.
  test::make_file(dir / "tree" / "var" / "summer.log", "s\n", 0644,
                  1698539400);
  test::make_file(dir / "tree" / "var" / "winter.log", "w\n", 0644,
                  1698543001);
  ASSERT_TRUE(test::set_entry_time(dir / "tree" / "var", 1698543000));
  test::ScopedChdir inside(dir.path());
  for (std::vector<std::string> how :
       {std::vector<std::string>{}, {"--store"}, {"--target", "windows"}}) {
    std::vector<std::string> args = {
        "-o",        "a",          "--script-out", "pkg.vpk",
        "--keep",    "CONFIG.DAT", "--execute",    "sh \"post #1.sh\"",
        "--title",   "Tool 1.0",   "--notice",     "(c) \"the\" authors",
        "--start-name", "tool"};
    args.insert(args.end(), how.begin(), how.end());
    test::PackResult built = build(args);
    ASSERT_EQ(0, built.status) << built.err;
    EXPECT_NE(std::string::npos,
              built.out.find("pkg.vpk: the package as a script, which builds "
                             "the same installer\n"));
    std::vector<std::string> from_script = {"build", "pkg.vpk", "-o", "b"};
    from_script.insert(from_script.end(), how.begin(), how.end());
    test::PackResult rebuilt = run_pack(from_script);
    ASSERT_EQ(0, rebuilt.status) << rebuilt.err << test::read_file("pkg.vpk");
    EXPECT_TRUE(test::read_file("a") == test::read_file("b"))
        << test::read_file("pkg.vpk");
  }
  std::string script = test::read_file("pkg.vpk");
  EXPECT_NE(std::string::npos,
            script.find("File tree/var/summer.log summer.log "
                        "2023-10-29 00:30:00Z\n"))
      << script;
  EXPECT_NE(std::string::npos,
            script.find("\"tree/share/doc/tool/a name with blanks #1.txt\" "
                        "\"a name with blanks #1.txt\""))
      << script;
  EXPECT_NE(std::string::npos, script.find("Title \"Tool 1.0\"\n"));
  EXPECT_NE(std::string::npos, script.find("Execute sh \"post #1.sh\"\n"));
}

// A build whose package gives none of its texts says in one line that the
// installer shows the original's, and how to give its own; any text of its
// own, from an option or a script, and nothing is said.
TEST_F(PublisherTest, TheOriginalTextsAreNamedOnlyWhenTheyShow) {
  test::ScopedChdir inside(dir.path());
  test::write_file("pkg.vpk", "Notice \"(c) 2024\"\nDirectory .\n");
  struct Case {
    std::vector<std::string> args;
    bool named;
  } cases[] = {
      {{"build", "--from", "tree", "-o", "setup"}, true},
      {{"build", "--from", "tree", "-o", "setup", "--title", "Tool"}, false},
      {{"build", "--from", "tree", "-o", "setup", "--completion-line", "Done."},
       false},
      {{"build", "pkg.vpk", "-o", "setup"}, false},
  };
  for (const Case& c : cases) {
    test::PackResult built = run_pack(c.args);
    ASSERT_EQ(0, built.status) << built.err;
    EXPECT_EQ(c.named,
              built.out.find(test::kOriginalTextsNote) != std::string::npos)
        << built.out;
  }
}

// An update takes --execute too, run after all it does, and names a
// --keep pattern that matches no file of either release.
TEST_F(PublisherTest, AnUpdateRunsItsCommandsLastAndNamesIdlePatterns) {
  test::ScopedChdir inside(dir.path());
  make_product("new");
  test::write_file("new/bin/tool", "#!/bin/sh\necho tool 2\n");
  test::PackResult built = run_pack(
      {"build", "--update", "tree", "--from", "new", "-o", "update",
       "--keep", "CONFIG.DAT", "--keep", "*.cfg", "--execute",
       "sh migrate.sh"});
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_EQ("velk-pack: warning: --keep *.cfg matches no file of tree or "
            "new\n",
            built.err);
  test::PackResult listed = run_pack({"list", "update"});
  ASSERT_EQ(0, listed.status) << listed.err;
  // The last record, right before the summary.
  EXPECT_NE(std::string::npos,
            listed.out.find("  Execute    sh migrate.sh\n4 records, "))
      << listed.out;
}

// With --script-out alone no installer is written.
TEST_F(PublisherTest, TheScriptAloneNeedsNoInstaller) {
  test::ScopedChdir inside(dir.path());
  test::PackResult built = build({"--script-out", "pkg.vpk"});
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_EQ("pkg.vpk: the package as a script, which builds the same "
            "installer\n",
            built.out);
  EXPECT_EQ(0u, test::read_file("pkg.vpk").find("# The package of velk-pack "
                                                "build --from "));
  EXPECT_EQ(2, test::entries_in("."));
}

struct RefusedScript {
  const char* name;
  std::function<void(const fs::path& tree)> prepare;
  std::vector<std::string> args;  // after build --from tree
  std::string message;            // after "velk-pack: "; TREE for the tree
};

void PrintTo(const RefusedScript& c, std::ostream* out) { *out << c.name; }

const RefusedScript kRefusedScripts[] = {
    {"NameWithADoubleQuote",
     [](const fs::path& tree) {
       test::write_file(tree / "say \"hi\".txt", "hi\n");
     },
     {"--script-out", "pkg.vpk"},
     "TREE/say \"hi\".txt: a script cannot carry \"TREE/say \"hi\".txt\": "
     "it holds a double quote or a line end"},
    {"NameWithABackslash",
     [](const fs::path& tree) {
       test::write_file(tree / "back\\slash.txt", "\\\n");
     },
     {"--script-out", "pkg.vpk"},
     "TREE/back\\slash.txt: a script cannot name back\\slash.txt: '\\' "
     "separates directories there"},
    {"NameWithALineEnd",
     [](const fs::path& tree) {
       test::write_file(tree / "two\nlines.txt", "2\n");
     },
     {"--script-out", "pkg.vpk"},
     // The line end shows as its code page 437 picture.
     "TREE/two\xE2\x97\x99lines.txt: a script cannot carry "
     "\"TREE/two\xE2\x97\x99lines.txt\": it holds a double quote or a line "
     "end"},
    {"CommandWithAComment",
     [](const fs::path&) {},
     {"--script-out", "pkg.vpk", "--execute", "echo # not a comment"},
     "--execute: a script cannot carry the command line \"echo # not a "
     "comment\": '#' outside double quotes starts a comment there, and "
     "blanks at its ends are dropped"},
    {"ScriptInsideTheTree",
     [](const fs::path&) {},
     {"--script-out", "tree/pkg.vpk"},
     "tree/pkg.vpk: --script-out lies in TREE, which the script packs; write "
     "it elsewhere"},
    {"ScriptIsTheInstaller",
     [](const fs::path&) {},
     {"--script-out", "setup", "-o", "./setup"},
     "setup: --script-out and -o name the same file"},
};

class RefusedScriptTest : public ::testing::TestWithParam<RefusedScript> {};

TEST_P(RefusedScriptTest, NamesWhatNoScriptCanCarryAndWritesNothing) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  make_product("tree");
  GetParam().prepare("tree");
  std::vector<std::string> args = {"build", "--from", "tree"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  test::PackResult result = run_pack(args);
  std::string message = GetParam().message;
  for (size_t at; (at = message.find("TREE")) != std::string::npos;)
    message.replace(at, 4, "tree");
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("velk-pack: " + message + "\n", result.err);
  EXPECT_FALSE(fs::exists("pkg.vpk"));
  EXPECT_FALSE(fs::exists("tree/pkg.vpk"));
  EXPECT_FALSE(fs::exists("setup"));
}

INSTANTIATE_TEST_SUITE_P(Scripts, RefusedScriptTest,
                         ::testing::ValuesIn(kRefusedScripts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velk
