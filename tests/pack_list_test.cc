// velk-pack list for people and for programs: at 80 columns every line
// fits, long names cut in the middle; --wide shows them whole; --json is
// one document that Python's own JSON parser reads, that keeps to
// docs/list.schema.json, and that says what list says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "platform/utf8_text.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::make_file;
using test::run_pack;
using test::TempDir;

// The name runs past 100 bytes (44 bytes of words, 60 'x's, then a multi-byte UTF-8 tail and
// .txt), so its byte count and its column count differ.
const std::string kLongName =
    "a-rather-long-file-name-that-goes-on-and-on-" + std::string(60, 'x') +
    "-\xE6\x97\xA5\xE6\x9C\xAC.txt";
// 10 + 70 + 5 = 85 bytes, a directory path wider than 80 columns before any file name joins it.
const std::string kDeepDir = "share/doc/" + std::string(70, 'd') + "/html";

// A tree with names, paths, link targets and a command line far longer
// than a line.
void make_long_tree(const fs::path& root) {
  fs::create_directories(root / kDeepDir);
  make_file(root / "CONFIG.DAT", "settings\n", 0644, 1700000000);
  make_file(root / kLongName, "long\n", 0644, 1700000001);
  make_file(root / kDeepDir / "index.html", "<html>\n", 0644, 1700000002);
  make_file(root / "run", "#!/bin/sh\n", 0755, 1700000003);
  // The link's target is relative to root and longer than 80 columns, so the link's row is long on
  // its target side too.
  fs::create_symlink(kDeepDir + "/index.html", root / "manual.html");
}

// The --execute command is "echo " plus 3000 bytes, far past any row; the other options give the
// installer its texts, start name and a kept file.
const std::vector<std::string> kPublisherOptions = {
    "--title",   "Long names 1.0",   "--description", "a tree of long names",
    "--notice",  "(c) 2024 the authors", "--start-name", "run",
    "--keep",    "CONFIG.DAT",       "--execute",     "echo " + std::string(3000, 'e')};

// One installer kind that each ListTest case runs against; name also becomes the test's parameter
// name through the generator in INSTANTIATE_TEST_SUITE_P.
struct Listed {
  const char* name;
  // Makes the installer `setup` in `dir`; what its JSON's target is.
  std::function<void(const fs::path& dir)> build;
  const char* target;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const Listed& c, std::ostream* out) { *out << c.name; }

// extra goes after the shared publisher options, so each case adds only what sets it apart, such
// as --store or --target windows.
void build_tree(const fs::path& dir, std::vector<std::string> extra) {
  make_long_tree(dir / "tree");
  std::vector<std::string> args = {"build", "--from", (dir / "tree").string(),
                                   "-o", (dir / "setup").string()};
  args.insert(args.end(), kPublisherOptions.begin(), kPublisherOptions.end());
  args.insert(args.end(), extra.begin(), extra.end());
  test::PackResult built = run_pack(args);
  // An ASSERT in a void helper returns only from build_tree; the fatal failure still marks the
  // test failed.
  ASSERT_EQ(0, built.status) << built.err;
}

const Listed kListed[] = {
    {"CompressedTree", [](const fs::path& dir) { build_tree(dir, {}); },
     "linux"},
    {"StoredTree", [](const fs::path& dir) { build_tree(dir, {"--store"}); },
     "linux"},
    {"WindowsTree",
     [](const fs::path& dir) { build_tree(dir, {"--target", "windows"}); },
     "windows"},
    // What an update does differently, marked after the columns.
    {"ScriptWithMarks",
     [](const fs::path& dir) {
       test::write_file(dir / "a.txt", "a\n");
       // Directory names of 40 and 40+30 bytes and a completion line of 79 'c's put records near
       // or past the 80-column edge, each after a KeepExisting or Overwrite mark.
       test::write_file(
           dir / "pkg.vpk",
           "Directory .\n"
           "Directory " + std::string(40, 'k') + "\n"
           "KeepExisting\n"
           "Directory " + std::string(40, 'k') + "/" + std::string(30, 'm') +
               "\n"
           "Overwrite\n"
           "File a.txt " + std::string(50, 'f') + ".txt\n"
           "Touch A.TXT 2024-05-01 09:30:00\n"
           "Delete " + std::string(40, 'k') + "/gone.txt\n"
           "CompletionLine \"" + std::string(79, 'c') + "\"\n");
       test::PackResult built =
           run_pack({"build", (dir / "pkg.vpk").string(), "-o",
                     (dir / "setup").string(), "--store"});
       ASSERT_EQ(0, built.status) << built.err;
     },
     "linux"},
    // What an update expects, first.
    {"Update",
     [](const fs::path& dir) {
       make_long_tree(dir / "old");
       make_long_tree(dir / "new");
       // Changing one file and removing another in new gives the update both a change and a
       // deletion to list.
       test::write_file(dir / "new" / kDeepDir / "index.html", "<html>2\n");
       fs::remove(dir / "new" / kLongName);
       test::PackResult built = run_pack(
           {"build", "--update", (dir / "old").string(), "--from",
            (dir / "new").string(), "-o", (dir / "setup").string()});
       ASSERT_EQ(0, built.status) << built.err;
     },
     "linux"},
};

class ListTest : public ::testing::TestWithParam<Listed> {
 protected:
  void SetUp() override {
    // Each test builds its own installer in a fresh TempDir, so every case is built once per test.
    GetParam().build(dir.path());
    setup = (dir / "setup").string();
  }

  TempDir dir;
  std::string setup;
};

// Text after the last '\n' is dropped: "a\nb" gives {"a"}; output ending in a newline loses
// nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Counts display columns of UTF-8 text rather than bytes, which the 80-column check needs.
size_t columns(const std::string& line) {
  return utf8_columns(line.data(), line.size());
}

TEST_P(ListTest, EveryLineFitsEightyColumnsAndWideShowsNamesWhole) {
  test::PackResult listed = run_pack({"list", setup});
  ASSERT_EQ(0, listed.status) << listed.err;
  for (const std::string& line : lines_of(listed.out))
    EXPECT_LE(columns(line), 80u) << line;
  // Cut in the middle: its start and its end stay.
  EXPECT_NE(std::string::npos, listed.out.find("\xE2\x80\xA6")) << listed.out;

  test::PackResult wide = run_pack({"list", "--wide", setup});
  ASSERT_EQ(0, wide.status) << wide.err;
  EXPECT_EQ(std::string::npos, wide.out.find("\xE2\x80\xA6")) << wide.out;
  // The 80-column listing must take at least as many lines as the wide one.
  EXPECT_EQ(lines_of(listed.out).size() >= lines_of(wide.out).size(), true);
}

TEST_P(ListTest, JsonReadsAsOneDocumentOfTheSchemaAndSaysWhatListSays) {
  test::PackResult json = run_pack({"list", "--json", setup});
  ASSERT_EQ(0, json.status) << json.err;
  test::PackResult wide = run_pack({"list", "--wide", setup});
  ASSERT_EQ(0, wide.status) << wide.err;
  test::write_file(dir / "list.json", json.out);
  test::write_file(dir / "list.txt", wide.out);
  // Every path is wrapped in single quotes for the shell; the checker gets the JSON, the wide
  // text, the schema and the expected target, and its output goes to `problems` to be shown on
  // failure.
  std::string command = std::string(VELK_PYTHON3) + " " + VELK_TESTS_DIR +
                        "/list_json_check.py '" + (dir / "list.json").string() +
                        "' '" + (dir / "list.txt").string() + "' " +
                        VELK_DOCS_DIR + "/list.schema.json " +
                        GetParam().target + " > '" +
                        (dir / "problems").string() + "' 2>&1";
  int status = std::system(command.c_str());
  // std::system returns a wait status; a checker killed by a signal fails here instead of being
  // read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status))
      << test::read_file(dir / "problems") << json.out << wide.out;
}

INSTANTIATE_TEST_SUITE_P(Installers, ListTest, ::testing::ValuesIn(kListed),
                         [](const auto& info) { return info.param.name; });

// Every name a record can carry goes through the document as it is, in
// JSON's escapes where it must: quotes, backslashes, control characters.
TEST(ListJsonTest, NamesAreEscapedAsJsonHasIt) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  // The name holds a double quote, a backslash and byte 0x01, each needing a different JSON
  // escape.
  test::write_file(dir / "tree" / "say \"hi\"\\now\x01.txt", "x");
  ASSERT_EQ(0, run_pack({"build", "--from", (dir / "tree").string(), "-o",
                         (dir / "setup").string()})
                   .status);
  test::PackResult json = run_pack({"list", "--json", (dir / "setup").string()});
  ASSERT_EQ(0, json.status) << json.err;
  EXPECT_NE(std::string::npos,
            json.out.find("\"name\": \"say \\\"hi\\\"\\\\now\\u0001.txt\", "
                          "\"alias\": \"SAY_HI~1.TXT\""))
      << json.out;
}

}  // namespace
}  // namespace velk
