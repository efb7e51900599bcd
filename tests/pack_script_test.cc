// Package scripts that velk-pack refuses: each error names the script and
// line and says what is wrong, the build stops with status 1, and no
// installer appears.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"
#include "tools/text_lines.h"

namespace velk {
namespace {

using test::run_pack;
using test::TempDir;

struct ScriptCase {
  std::string script;
  std::string message;  // what follows "velk-pack: ", on each line
};

const std::string kBadDate =
    "\": expected YYYY-MM-DD HH:MM:SS, a real day from 0001-01-01 to "
    "9999-12-31";

const ScriptCase kRefusedScripts[] = {
    {"Fil a.txt\n",
     "pkg.vpk:1: unknown keyword \"Fil\"; expected Overwrite, KeepExisting, "
     "Directory, File, Touch, Execute, Delete, Link, Title, Description, "
     "Notice, StartName or CompletionLine"},
    {"# comment\n\nDirectory .\nFile missing.txt\n",
     "pkg.vpk:4: \"missing.txt\": cannot read: No such file or directory"},
    {"File sub\n",
     "pkg.vpk:1: \"sub\": cannot read: it is a directory, not a regular "
     "file"},
    {"File a.txt " + std::string(256, 'n') + "\n",
     "pkg.vpk:1: name \"" + std::string(256, 'n') +
         "\" is 256 bytes long; a name holds at most 255"},
    // Every check of a line is made: the mode and the source here.
    {"File missing.txt A.TXT mode=99\n",
     "pkg.vpk:1: bad mode \"99\": expected three or four octal digits, such "
     "as 755\n"
     "pkg.vpk:1: \"missing.txt\": cannot read: No such file or directory"},
    {"Touch .velk-partial-A.TXT 2024-13-01 00:00:00\n",
     "pkg.vpk:1: name \".velk-partial-A.TXT\" starts with \".velk-\", which "
     "the installer keeps for its own files\n"
     "pkg.vpk:1: bad date \"2024-13-01 00:00:00" + kBadDate},
    // And every line: a user fixes a script in one run.
    {"File a.txt .velk-partial-A\nFile missing.txt\nDirectory .\n"
     "Link L /etc/passwd\n",
     "pkg.vpk:1: name \".velk-partial-A\" starts with \".velk-\", which the "
     "installer keeps for its own files\n"
     "pkg.vpk:2: \"missing.txt\": cannot read: No such file or directory\n"
     "pkg.vpk:4: link target \"/etc/passwd\" is absolute; a link must lead "
     "to a place inside the package"},
    // A date without its time, or the other way round, says so.
    {"File a.txt A.TXT 2024-02-03\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected \"File "
     "SOURCE [NAME] [YYYY-MM-DD HH:MM:SS] [mode=OOO]\""},
    {"File a.txt 2024-02-03\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected \"File "
     "SOURCE [NAME] [YYYY-MM-DD HH:MM:SS] [mode=OOO]\""},
    {"File a.txt A.TXT 10:00:00\n",
     "pkg.vpk:1: the time 10:00:00 has no date before it; expected \"File "
     "SOURCE [NAME] [YYYY-MM-DD HH:MM:SS] [mode=OOO]\""},
    {"Touch A.TXT 2024-02-03\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected \"Touch "
     "NAME YYYY-MM-DD HH:MM:SS\""},
    {"Directory BIN 2024-02-03 mode=755\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected "
     "\"Directory NAME [YYYY-MM-DD HH:MM:SS] [mode=OOO]\""},
    {"Link L target 10:00:00\n",
     "pkg.vpk:1: the time 10:00:00 has no date before it; expected \"Link "
     "NAME TARGET [YYYY-MM-DD HH:MM:SS]\""},
    {"File a.txt 2024/02/03 10:00:00\n",
     "pkg.vpk:1: bad date \"2024/02/03 10:00:00" + kBadDate},
    {"File a.txt A.TXT B.TXT\n",
     "pkg.vpk:1: expected \"File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS] "
     "[mode=OOO]\""},
    {"File a.txt A.TXT mode=0999\n",
     "pkg.vpk:1: bad mode \"0999\": expected three or four octal digits, such "
     "as 755"},
    {"Directory BIN mode=75\n",
     "pkg.vpk:1: bad mode \"75\": expected three or four octal digits, such "
     "as 755"},
    {"Touch \"A\xFF\" 2024-01-01 00:00:00\n",
     "pkg.vpk:1: name \"A\xFF\" is not valid UTF-8"},
    {"Link passwd /etc/passwd\n",
     "pkg.vpk:1: link target \"/etc/passwd\" is absolute; a link must lead "
     "to a place inside the package"},
    {"Link up a/../../etc\n",
     "pkg.vpk:1: link target \"a/../../etc\" goes up after going down; "
     "write it with its \"..\" parts first"},
    {"Link L\n",
     "pkg.vpk:1: expected \"Link NAME TARGET [YYYY-MM-DD HH:MM:SS]\""},
    {"Description \"\x1B[2Jgotcha\"\n",
     "pkg.vpk:1: Description text holds the control character U+001B, which "
     "no screen shows"},
    {"Notice " + std::string(72, 'n') + "\n",
     "pkg.vpk:1: Notice text \"" + std::string(72, 'n') +
         "\" is 72 columns wide; its row has room for 71"},
    {"Title " + std::string(67, 't') + "\n",
     "pkg.vpk:1: Title text \"" + std::string(67, 't') +
         "\" is 67 columns wide; its row has room for 66"},
    // The title, " - " and the description share row 1.
    {"Title " + std::string(40, 't') + "\nDescription " +
         std::string(30, 'd') + "\n",
     "pkg.vpk:1: the title, \" - \" and the description (pkg.vpk:2) take 73 "
     "columns; row 1 has room for 69"},
    // The installer makes one directory level a record: a record whose
    // parent no earlier one made would fail, every file in it with it.
    {"Directory share/doc\n",
     "pkg.vpk:1: no Directory record before this line makes share, the "
     "directory share/doc goes in, and the installer makes one level a "
     "record: put \"Directory share\" before this line"},
    {"Directory share/doc/tool\nDirectory share\nDirectory share/doc\n",
     "pkg.vpk:1: no Directory record before this line makes share/doc, the "
     "directory share/doc/tool goes in, and the installer makes one level a "
     "record: put \"Directory share/doc\" before this line"},
    // Every one at once, a path with blanks quoted as a script takes it.
    {"Directory share\n"
     "Directory share\\doc\\tool\n"
     "File a.txt\n"
     "Directory \"my docs/en\"\n",
     "pkg.vpk:2: no Directory record before this line makes share/doc, the "
     "directory share/doc/tool goes in, and the installer makes one level a "
     "record: put \"Directory share/doc\" before this line\n"
     "pkg.vpk:4: no Directory record before this line makes my docs, the "
     "directory my docs/en goes in, and the installer makes one level a "
     "record: put \"Directory \"my docs\"\" before this line"},
    {"Touch A 2024-02-30 10:00:00\n",
     "pkg.vpk:1: bad date \"2024-02-30 10:00:00" + kBadDate},
    {"Touch A 0000-12-31 23:59:59\n",
     "pkg.vpk:1: bad date \"0000-12-31 23:59:59" + kBadDate},
    {"File a.txt A.TXT 2108-13-01 00:00:00\n",
     "pkg.vpk:1: bad date \"2108-13-01 00:00:00" + kBadDate},
    {"Touch A 2024-1-1 10:00:00\n",
     "pkg.vpk:1: bad date \"2024-1-1 10:00:00" + kBadDate},
    {"File a.txt SUB/A.TXT\n",
     "pkg.vpk:1: name \"SUB/A.TXT\" contains a path separator; File and "
     "Touch names are plain file names (use a Directory record first)"},
    {"Directory /ETC\n",
     "pkg.vpk:1: name \"/ETC\" is absolute; names are relative to the "
     "install directory"},
    {"Directory C:\\X\n",
     "pkg.vpk:1: name \"C:\\X\" starts with a drive; names are relative to "
     "the install directory"},
    {"Delete A/../../B\n",
     "pkg.vpk:1: name \"A/../../B\" goes up with \"..\"; names must stay "
     "inside the install directory"},
    {"Execute sh " + std::string(4093, 'x') + "\n",
     "pkg.vpk:1: command line \"sh " + std::string(4093, 'x') +
         "\" is 4096 bytes long; a command line holds at most 4095"},
    {"Execute   # nothing to run\n",
     "pkg.vpk:1: expected \"Execute COMMAND LINE\""},
    {"Touch A\n", "pkg.vpk:1: expected \"Touch NAME YYYY-MM-DD HH:MM:SS\""},
    {"overwrite now\n", "pkg.vpk:1: expected \"Overwrite\""},
    {"FILE\n",
     "pkg.vpk:1: expected \"File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS] "
     "[mode=OOO]\""},
    {"File \"a.txt\n", "pkg.vpk:1: a double quote is not closed"},
    {"File huge.bin\n",
     "pkg.vpk:1: \"huge.bin\": it is 4294967296 bytes; a File record holds "
     "at most 4294967295"},
    {"Directory .\nFile big.bin BIG.BIN 2024-01-01 00:00:00\n",
     "pkg.vpk:2: the installer would reach 2 GiB (2147483684 bytes by this "
     "record); an installer must stay below 2 GiB (2147483648 bytes)"},
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.script; }

// "velk-pack: " before each line of `message`.
std::string as_printed(std::string_view message) {
  std::string printed;
  for (std::string_view line : pack::lines_of(message))
    printed += "velk-pack: " + std::string(line) + "\n";
  return printed;
}

class RefusedScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RefusedScriptTest, StopsWithTheLineAndNoInstaller) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a\n");
  std::filesystem::create_directory("sub");
  // Sparse: they take no room on disk, only their sizes matter.
  test::write_file("big.bin", "");
  std::filesystem::resize_file("big.bin", (uint64_t{1} << 31) - 100);
  test::write_file("huge.bin", "");
  std::filesystem::resize_file("huge.bin", uint64_t{1} << 32);
  test::write_file("stub", std::string(80, 'S'));
  test::write_file("pkg.vpk", GetParam().script);

  // Stored: the limit is checked on the records before a byte is written.
  test::PackResult result = run_pack(
      {"build", "pkg.vpk", "-o", "setup", "--stub", "stub", "--store"});

  EXPECT_EQ(1, result.status);
  EXPECT_EQ(as_printed(GetParam().message), result.err);
  EXPECT_EQ("", result.out);
  EXPECT_FALSE(std::filesystem::exists("setup"));
  // Nothing half-written beside it either.
  EXPECT_EQ(6, test::entries_in("."));
}

INSTANTIATE_TEST_SUITE_P(Scripts, RefusedScriptTest,
                         ::testing::ValuesIn(kRefusedScripts));

// Each Directory record's parent made before it, however the path is
// written: the install directory, or an earlier record.
TEST(ScriptTest, DirectoriesWhoseParentsAreMadeFirstAreAccepted) {
  const std::string scripts[] = {
      "Directory share\nDirectory share/doc\nDirectory share/doc/tool\n",
      "Directory share\nDirectory .\nDirectory share\\doc\n",
      "Directory ./share/\nDirectory share//doc\n",
      "Directory \"my docs\"\nDirectory \"my docs/en\"\n",
      "Directory A\nDirectory A\\B\nDirectory A\\B\\" +
          std::string(40, 'c') + "\n",
  };
  for (const std::string& script : scripts) {
    TempDir dir;
    test::ScopedChdir inside(dir.path());
    test::write_file("pkg.vpk", script);
    test::PackResult result = run_pack({"build", "pkg.vpk", "-o", "setup"});
    EXPECT_EQ(0, result.status) << script << result.err;
  }
}

TEST(ScriptTest, ErrorsPastTheFirstTwentyAreCounted) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  std::string script;
  for (int i = 0; i < 25; ++i) script += "Copy a.txt\n";
  test::write_file("pkg.vpk", script);

  test::PackResult result = run_pack({"build", "pkg.vpk", "-o", "setup"});

  EXPECT_EQ(1, result.status);
  EXPECT_EQ(21, std::count(result.err.begin(), result.err.end(), '\n'));
  EXPECT_EQ(0u, result.err.find("velk-pack: pkg.vpk:1: unknown keyword"));
  EXPECT_NE(std::string::npos,
            result.err.find("\nvelk-pack: pkg.vpk:20: unknown keyword"));
  EXPECT_EQ(result.err.size() - 39,
            result.err.find("\nvelk-pack: pkg.vpk: and 5 more errors\n"));
  EXPECT_FALSE(std::filesystem::exists("setup"));
}

TEST(ScriptTest, QuotesCommentsAndCaseAreRead) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("my file.txt", "x");
  test::write_file("stub", "S");
  test::write_file("pkg.vpk",
                   "\xEF\xBB\xBF# a comment line\r\n"
                   "OVERWRITE\r\n"
                   "  directory \"MY DIR\"   # trailing comment\n"
                   "file \"my file.txt\" \"A#B.TXT\" 2024-05-01 09:30:01\n"
                   "Execute sh \"MY #.SH\"  # the rest, quotes kept\n");

  test::PackResult result = run_pack(
      {"build", "pkg.vpk", "-o", "setup", "--stub", "stub", "--store"});
  ASSERT_EQ(0, result.status) << result.err;
  result = run_pack({"list", "setup"});

  EXPECT_EQ(
      "  1  Overwrite\n"
      " 27  Directory  MY DIR\n"
      " 53  File       A#B.TXT                                   "
      "2024-05-01 09:30:01  1\n"
      "106  Execute    sh \"MY #.SH\"\n"
      "5 records, 1 file, 1 data byte, 1 stub byte\n",
      result.out);
}

}  // namespace
}  // namespace velk
