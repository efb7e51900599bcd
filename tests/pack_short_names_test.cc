// The aliases that records with long names keep for walkers that know only
// the original format.
#include <gtest/gtest.h>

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
