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
  const char* script;
  const char* message;  // what follows "velk-pack: ", on each line
};

const ScriptCase kRefusedScripts[] = {
    {"Fil a.txt\n",
     "pkg.vpk:1: unknown keyword \"Fil\"; expected Overwrite, KeepExisting, "
     "Directory, File, Touch, Execute or Delete"},
    {"# comment\n\nDirectory .\nFile missing.txt\n",
     "pkg.vpk:4: \"missing.txt\": cannot read: No such file or directory"},
    {"File sub\n",
     "pkg.vpk:1: \"sub\": cannot read: it is a directory, not a regular "
     "file"},
    {"File a.txt ABCDEFGHIJKLMN.TXT\n",
     "pkg.vpk:1: name \"ABCDEFGHIJKLMN.TXT\" is 18 characters long; a record "
     "holds at most 13"},
    // Every check of a line is made: the name and the source here.
    {"File long-file-name.txt\n",
     "pkg.vpk:1: name \"long-file-name.txt\" is 18 characters long; a record "
     "holds at most 13\n"
     "pkg.vpk:1: \"long-file-name.txt\": cannot read: No such file or "
     "directory"},
    {"Touch NAME-TOO-LONG.TXT 2024-13-01 00:00:00\n",
     "pkg.vpk:1: name \"NAME-TOO-LONG.TXT\" is 17 characters long; a record "
     "holds at most 13\n"
     "pkg.vpk:1: bad date \"2024-13-01 00:00:00\": expected YYYY-MM-DD "
     "HH:MM:SS from 1980-01-01 to 2107-12-31"},
    // And every line: a user fixes a script in one run.
    {"File a.txt A-VERY-LONG-NAME\nFile missing.txt\nDirectory .\n"
     "Touch ALSO-MUCH-TOO-LONG 2024-01-01 00:00:00\n",
     "pkg.vpk:1: name \"A-VERY-LONG-NAME\" is 16 characters long; a record "
     "holds at most 13\n"
     "pkg.vpk:2: \"missing.txt\": cannot read: No such file or directory\n"
     "pkg.vpk:4: name \"ALSO-MUCH-TOO-LONG\" is 18 characters long; a record "
     "holds at most 13"},
    // A date without its time, or the other way round, says so.
    {"File a.txt A.TXT 2024-02-03\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected \"File "
     "SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]\""},
    {"File a.txt 2024-02-03\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected \"File "
     "SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]\""},
    {"File a.txt A.TXT 10:00:00\n",
     "pkg.vpk:1: the time 10:00:00 has no date before it; expected \"File "
     "SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]\""},
    {"Touch A.TXT 2024-02-03\n",
     "pkg.vpk:1: the date 2024-02-03 has no time after it; expected \"Touch "
     "NAME YYYY-MM-DD HH:MM:SS\""},
    {"File a.txt 2024/02/03 10:00:00\n",
     "pkg.vpk:1: bad date \"2024/02/03 10:00:00\": expected YYYY-MM-DD "
     "HH:MM:SS from 1980-01-01 to 2107-12-31"},
    {"File a.txt A.TXT B.TXT\n",
     "pkg.vpk:1: expected \"File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]\""},
    {"Touch \"SNOW\xE2\x98\x83\" 2024-01-01 00:00:00\n",
     "pkg.vpk:1: name \"SNOW\xE2\x98\x83\": the character \"\xE2\x98\x83\" "
     "(U+2603) has no code page 437 form"},
    {"Touch \"A\xFF\" 2024-01-01 00:00:00\n",
     "pkg.vpk:1: name \"A\xFF\": \"A\xFF\" is not valid UTF-8"},
    {"Touch A 2024-02-30 10:00:00\n",
     "pkg.vpk:1: bad date \"2024-02-30 10:00:00\": expected YYYY-MM-DD "
     "HH:MM:SS from 1980-01-01 to 2107-12-31"},
    {"Touch A 1979-12-31 23:59:59\n",
     "pkg.vpk:1: bad date \"1979-12-31 23:59:59\": expected YYYY-MM-DD "
     "HH:MM:SS from 1980-01-01 to 2107-12-31"},
    {"File a.txt A.TXT 2108-01-01 00:00:00\n",
     "pkg.vpk:1: bad date \"2108-01-01 00:00:00\": expected YYYY-MM-DD "
     "HH:MM:SS from 1980-01-01 to 2107-12-31"},
    {"Touch A 2024-1-1 10:00:00\n",
     "pkg.vpk:1: bad date \"2024-1-1 10:00:00\": expected YYYY-MM-DD "
     "HH:MM:SS from 1980-01-01 to 2107-12-31"},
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
    {"Execute sh VERYLONGNAME.SH\n",
     "pkg.vpk:1: command line \"sh VERYLONGNAME.SH\" is 18 characters long; "
     "a record holds at most 13"},
    {"Execute   # nothing to run\n",
     "pkg.vpk:1: expected \"Execute COMMAND LINE\""},
    {"Touch A\n", "pkg.vpk:1: expected \"Touch NAME YYYY-MM-DD HH:MM:SS\""},
    {"overwrite now\n", "pkg.vpk:1: expected \"Overwrite\""},
    {"FILE\n",
     "pkg.vpk:1: expected \"File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]\""},
    {"File \"a.txt\n", "pkg.vpk:1: a double quote is not closed"},
    {"File huge.bin\n",
     "pkg.vpk:1: \"huge.bin\": it is 4294967296 bytes; a File record holds "
     "at most 4294967295"},
    {"Directory .\nFile big.bin\n",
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

  test::PackResult result =
      run_pack({"build", "pkg.vpk", "-o", "setup", "--stub", "stub"});

  EXPECT_EQ(1, result.status);
  EXPECT_EQ(as_printed(GetParam().message), result.err);
  EXPECT_EQ("", result.out);
  EXPECT_FALSE(std::filesystem::exists("setup"));
  // Nothing half-written beside it either.
  EXPECT_EQ(6, test::entries_in("."));
}

INSTANTIATE_TEST_SUITE_P(Scripts, RefusedScriptTest,
                         ::testing::ValuesIn(kRefusedScripts));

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

  test::PackResult result =
      run_pack({"build", "pkg.vpk", "-o", "setup", "--stub", "stub"});
  ASSERT_EQ(0, result.status) << result.err;
  result = run_pack({"list", "setup"});

  EXPECT_EQ(
      "         1  Overwrite\n"
      "        27  Directory     MY DIR\n"
      "        53  File          A#B.TXT         2024-05-01 09:30:00           "
      "1\n"
      "        80  Execute       sh \"MY #.SH\"\n"
      "4 records, 1 file, 1 data byte, 1 stub byte\n",
      result.out);
}

}  // namespace
}  // namespace velk
