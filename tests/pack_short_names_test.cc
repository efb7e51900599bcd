// The aliases that records with long names keep for walkers that know only
// the original format.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "tools/short_names.h"

namespace velk::pack {
namespace {

TEST(ShortNamesTest, AliasesAreFatStyleCapitalsInCodePage437) {
  struct Case {
    const char* name;
    int n;
    const char* alias;
  } cases[] = {
      {"long-file-name.txt", 1, "LONG-F~1.TXT"},
      {"subtree", 1, "SUBTRE~1"},
      {"configparser.py", 2, "CONFIG~2.PY"},
      {"EXTERNALLY-MANAGED", 10, "EXTER~10"},
      {"a file with spaces.markdown", 1, "AFILEW~1.MAR"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 1, "__~1.TXT"},  // 日本.txt
      {".bashrc", 1, "BASHRC~1"},
      {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
      {"x+y=z;w", 1, "X_Y_Z_~1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.alias, alias_candidate(c.name, c.n)) << c.name;
}

TEST(ShortNamesTest, AnAliasNeverTakesANameOfTheSameDirectory) {
  ShortNames names;
  names.reserve("", "LONG-F~1.TXT");  // a real member with that very name
  names.reserve("DOCS", "LONG-F~2.TXT");
  EXPECT_EQ("LONG-F~2.TXT", names.file_name("", "long-file-name.txt"));
  EXPECT_EQ("LONG-F~3.TXT", names.file_name("", "long-file-name.md.txt"));
  // Asked again, the same alias; in another directory, its own count.
  EXPECT_EQ("LONG-F~2.TXT", names.file_name("", "long-file-name.txt"));
  EXPECT_EQ("LONG-F~1.TXT", names.file_name("DOCS", "long-file-name.txt"));
  EXPECT_EQ("LONG-F~3.TXT", names.file_name("DOCS", "long-file-name.me.txt"));
  EXPECT_EQ("LONG-F~1.MD", names.file_name("DOCS", "long-file-name.md"));
  // A name that fits is its own.
  EXPECT_EQ("README.TXT", names.file_name("", "README.TXT"));
}

// Names that share their first characters share aliases where their
// counters are as wide: "LONGFI~9" belongs to "longfile-*" alone, but
// "LONGF~10" to "longfxyz-*" too. Each run aliases `count` names made from
// `pattern` (its %d counts across the test, so every name is new) and
// gives the alias of the last; a package built before gets these very
// aliases.
TEST(ShortNamesTest, AliasesOfARunOfNamesStayAsTheyWere) {
  struct Run {
    const char* dir;
    const char* pattern;
    int count;
    const char* last_alias;
  } runs[] = {
      {"", "longfile-%d.txt", 8, "LONGFI~9.TXT"},
      {"", "longfxyz-%d.txt", 9, "LONGFX~9.TXT"},
      {"", "longfile-%d.txt", 1, "LONGF~10.TXT"},
      {"", "longfxyz-%d.txt", 1, "LONGF~12.TXT"},
      {"", "LongFile %d.TXT", 1, "LONGF~13.TXT"},
      {"", "longfile-%d.md", 1, "LONGFI~1.MD"},
      {"", "longfile-%d-without-extension", 1, "LONGFI~1"},
      {"sub", "longfile-%d.txt", 1, "LONGFI~1.TXT"},
      {"", "longfile-%d.txt", 86, "LONGF~99.TXT"},
      {"", "longfxyz-%d.txt", 1, "LONG~100.TXT"},
      {"", "longfile-%d.txt", 1, "LONG~102.TXT"},
      {"", "lonesome-%d.txt", 9, "LONESO~9.TXT"},
      {"", "lonesome-%d.txt", 1, "LONES~10.TXT"},
      {"", "longfxyz-%d.txt", 898, "LON~1000.TXT"},
      {"", "lonesome-%d.txt", 1, "LONES~11.TXT"},
      {"", "x.verylong%d", 10, "X~10.VER"},
      {"", "x%d.verylong", 1, "X1030~1.VER"},
      {"sub", "longfxyz-%d.txt", 10, "LONGF~11.TXT"},
  };
  ShortNames names;
  // Members whose own names look like aliases.
  names.reserve("", "LONGFI~3.TXT");
  names.reserve("", "LONGF~11.TXT");
  names.reserve("", "long~101.txt");
  names.reserve("sub", "LONGF~10.TXT");
  int counter = 0;
  for (const Run& run : runs) {
    std::string alias;
    for (int i = 0; i < run.count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, run.pattern, counter++);
      alias = names.file_name(run.dir, name);
    }
    EXPECT_EQ(run.last_alias, alias) << run.pattern << " in \"" << run.dir
                                     << "\"";
  }
}

// Each name's alias costs the same however many names before it share its
// first characters: trying every counter from 1 for each took minutes for
// 40,000 files. The bound is many times what a loaded machine needs.
TEST(ShortNamesTest, NamesSharingAPrefixAreAliasedInLinearTime) {
  constexpr int kNames = 100000;
  constexpr auto kAllowed = std::chrono::seconds(20);
  ShortNames names;
  std::set<std::string> aliases;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kNames; ++i) {
    aliases.insert(names.file_name(
        "", "a-long-prefix-shared-by-every-file-" + std::to_string(i) + ".txt"));
    if (i % 1000 == 0) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, kAllowed)
          << "only " << i << " names aliased";
    }
  }
  EXPECT_EQ(static_cast<size_t>(kNames), aliases.size());
  EXPECT_EQ("A~100000.TXT", *aliases.rbegin());
}

TEST(ShortNamesTest, DirectoriesNestWhereTheAliasFitsAndStandAloneElse) {
  ShortNames names;
  names.reserve("", "contrib");
  names.reserve("", "DOCS");
  // "a-long-dir" fits a record, "DOCS\a-long-dir" does not.
  EXPECT_EQ("DOCS\\A-LONG~1", names.directory_name("DOCS/a-long-dir"));
  // "contrib\SUBTRE~1" would be 16 characters.
  EXPECT_EQ("SUBTRE~1", names.directory_name("contrib/subtree"));
  EXPECT_EQ("SUBTRE~1\\x", names.directory_name("contrib/subtree/x"));
  EXPECT_EQ("SUBTRE~2", names.directory_name("contrib/other/subtree"));
  // The one in the install directory does not take the name of a member
  // there either.
  EXPECT_EQ("SUBTRE~3", names.file_name("", "subtree-release-notes"));
}

TEST(ShortNamesTest, TouchAndDeleteUseTheAliasOnlyOfAFileThePackageInstalls) {
  ShortNames names;
  names.reserve("", "DOCS");
  std::string alias = names.file_name("", "install-notes.txt");
  EXPECT_EQ(alias, names.touch_name("", "install-notes.txt"));
  EXPECT_EQ(alias, names.delete_name("install-notes.txt"));
  names.file_name("DOCS", "release-notes.txt");
  // "DOCS\RELEAS~1.TXT" does not fit a record.
  EXPECT_EQ(".", names.delete_name("DOCS/release-notes.txt"));
  // A file that a command wrote has no alias an older walker could know.
  EXPECT_EQ(".", names.touch_name("", "written-by-a-script.log"));
  EXPECT_EQ(".", names.delete_name("written-by-a-script.log"));
}

}  // namespace
}  // namespace velk::pack
