// What the extension records make the installer do: long names and paths,
// long command lines, modes, exact dates, links that stay inside the install
// directory, and the package's own texts on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;

const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語

TEST(ExtensionRecordTest, LongNamesAndPathsLandWhereTheyAreNamed) {
  InstallerRun run;
  InstallerImage image;
  PayloadWriter& w = image.writer();
  w.long_name("contrib");
  w.directory("CONTRIB");
  w.long_name("contrib/subtree");
  w.directory("SUBTRE~1");
  w.long_name(kJapanese + " notes.txt");
  w.file("___NOT~1.TXT", 0x21, 0, test::bytes_of("hello"));
  w.file("PLAIN.TXT", 0x21, 0, test::bytes_of("plain"));
  w.long_name("contrib/subtree/" + kJapanese + " notes.txt");
  w.remove(".");
  EXPECT_EQ(0, run.run(image));
  EXPECT_TRUE(run.files.is_directory("contrib/subtree"));
  EXPECT_FALSE(run.files.exists("SUBTRE~1"));
  EXPECT_EQ("plain", run.files.read("contrib/subtree/PLAIN.TXT"));
  // The Delete of the long path removed the file the long name made.
  EXPECT_FALSE(run.files.exists("contrib/subtree/" + kJapanese + " notes.txt"));
  EXPECT_FALSE(run.files.exists("contrib/subtree/___NOT~1.TXT"));
}

TEST(ExtensionRecordTest, AWideNameIsCutBetweenCharactersAtColumn78) {
  InstallerRun run;
  InstallerImage image;
  std::string name;
  for (int i = 0; i < 40; ++i) name += kJapanese.substr(0, 3);  // 80 columns
  image.writer().long_name(name);
  image.writer().file("____~1", 0x21, 0, test::bytes_of("x"));
  // The row as it stands while the member is written.
  std::string row;
  run.files.fault_write = [&](int, size_t) -> std::optional<long> {
    row = run.console.text_row(25);
    return std::nullopt;
  };
  EXPECT_EQ(0, run.run(image));
  // "Unpacking: " takes 11 columns, leaving 67: 33 wide characters, then a
  // blank where the 34th would not fit.
  std::string expected = "Unpacking: ";
  for (int i = 0; i < 33; ++i) expected += kJapanese.substr(0, 3);
  EXPECT_EQ(expected, row);
  EXPECT_EQ(' ', run.console.row(25)[77]);
}

TEST(ExtensionRecordTest, ModesAndExactTimesApplyToTheirRecordOnly) {
  InstallerRun run;
  InstallerImage image;
  PayloadWriter& w = image.writer();
  w.long_name("bin");
  w.permissions(0750);
  w.directory("BIN");
  w.permissions(0755);
  w.exact_time(-86400);  // 1969-12-31, before any packed date
  w.file("TOOL", 0x21, 0, test::bytes_of("#!/bin/sh\n"));
  w.file("DATA", 0x21, 0, test::bytes_of("d"));
  w.exact_time(4102444800);  // 2100-01-01
  w.touch("DATA", 0x21, 0);
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ(0750, run.files.node("bin").mode);
  const auto& tool = run.files.node("bin/TOOL");
  EXPECT_EQ(0755, tool.mode);
  EXPECT_TRUE(tool.exact);
  EXPECT_EQ(-86400, tool.seconds);
  const auto& data = run.files.node("bin/DATA");
  EXPECT_EQ(-1, data.mode);
  EXPECT_TRUE(data.exact);  // the Touch's
  EXPECT_EQ(4102444800, data.seconds);
}

TEST(ExtensionRecordTest, ADirectoryStampComesLastAndSetsItsModeAndTime) {
  InstallerRun run;
  InstallerImage image;
  PayloadWriter& w = image.writer();
  w.directory("DOCS");
  w.file("A.TXT", 0x21, 0, test::bytes_of("a"));
  w.permissions(0555);
  w.exact_time(1000000000);
  w.directory("DOCS");
  EXPECT_EQ(0, run.run(image));
  std::vector<std::string> calls = run.files.calls;
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("open DOCS/A.TXT truncate"), at("chmod DOCS 365"));
  EXPECT_LT(at("chmod DOCS 365"), at("stamp DOCS 1000000000"));
  EXPECT_LT(at("stamp DOCS 1000000000"), static_cast<long>(calls.size()));
}

TEST(ExtensionRecordTest, ALongCommandLineRunsWholeAndTheOldOneNever) {
  InstallerRun run;
  InstallerImage image;
  std::string line = "sh -c 'echo " + std::string(4000, 'x') + "'";
  image.writer().long_name(line);
  image.writer().execute(":");
  image.writer().execute("sh P.SH");
  EXPECT_EQ(0, run.run(image));
  EXPECT_EQ((std::vector<std::string>{line, "sh P.SH"}), run.processes.commands);
}

TEST(ExtensionRecordTest, LinksAreMadeOnlyWhereTheyStayInside) {
  struct Case {
    const char* what;
    std::function<void(PayloadWriter&)> write;
    bool made;
  } cases[] = {
      {"beside its target", [](PayloadWriter& w) { w.link("L", "A.TXT"); },
       true},
      {"up from a subdirectory",
       [](PayloadWriter& w) {
         w.directory("SUB");
         w.link("L", "../A.TXT");
       },
       true},
      {"up out of the install directory",
       [](PayloadWriter& w) { w.link("L", "../etc/passwd"); }, false},
      {"up twice from one level down",
       [](PayloadWriter& w) {
         w.directory("SUB");
         w.link("L", "../../x");
       },
       false},
      {"through a link that leads back up",
       [](PayloadWriter& w) {
         // HERE is the install directory itself, so HERE/HERE is too: a
         // link two levels down by name is none down in truth.
         w.link("HERE", ".");
         w.long_name("HERE/HERE");
         w.directory("HERE~1");
         w.link("L", "../../x");
       },
       false},
  };
  for (const auto& c : cases) {
    InstallerRun run;
    run.files.write("A.TXT", "a");
    InstallerImage image;
    c.write(image.writer());
    int status = run.run(image);
    std::string dir = run.files.is_directory("SUB") ? "SUB/" : "";
    bool made = run.files.exists(dir + "L") && run.files.node(dir + "L").link;
    EXPECT_EQ(c.made, made) << c.what;
    EXPECT_EQ(c.made ? 0 : kExitFilesFailed, status) << c.what;
    if (!c.made) {
      EXPECT_TRUE(run.installer_kept()) << c.what;
      EXPECT_EQ("  L", run.console.text_row(13)) << c.what;
    }
  }
}

TEST(ExtensionRecordTest, KeepingLeavesWhatHasTheLinksName) {
  InstallerRun run;
  run.files.write("L", "mine");
  InstallerImage image;
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().link("L", "A.TXT");
  image.writer().mode(RecordKind::Overwrite);
  image.writer().link("M", "A.TXT");
  EXPECT_EQ(0, run.run(image));
  EXPECT_FALSE(run.files.node("L").link);
  EXPECT_EQ("mine", run.files.read("L"));
  EXPECT_TRUE(run.files.node("M").link);
  EXPECT_EQ("A.TXT", run.files.node("M").target);
}

// A package that gives any text of its own shows none of the layout's: a
// row it gives nothing for stays blank, and without a start name or a
// line of its own the completion line only says that it is complete.
TEST(ExtensionRecordTest, ThePackagesTextsReplaceTheLayoutsOwn) {
  const std::string kEnter = "<\xE2\x94\x80\xE2\x94\x98";
  const std::string kTitle60(60, 't');
  struct Case {
    std::function<void(PayloadWriter&)> texts;
    std::string row1, row2, completion;
  } cases[] = {
      {[](PayloadWriter&) {},
       "          VelkBBS-OS/2 v2.35 - bulletin board for text-mode consoles",
       "        Free to install and use; provided as is, without any "
       "warranty.",
       "Installation complete. Type VELK " + kEnter + " to start."},
      {[](PayloadWriter& w) {
         w.package_text(RecordKind::Description, "Tiny wiki " + kJapanese);
         w.package_text(RecordKind::Notice, "(c) 2024 the tinywiki authors");
         w.package_text(RecordKind::StartName, "tinywiki");
       },
       "          Tiny wiki " + kJapanese,
       "        (c) 2024 the tinywiki authors",
       "Installation complete. Type tinywiki " + kEnter + " to start."},
      {[](PayloadWriter& w) {
         w.package_text(RecordKind::CompletionLine,
                        "Done: run ./bin/tinywiki and open localhost:8080.");
       },
       "", "", "Done: run ./bin/tinywiki and open localhost:8080."},
      {[](PayloadWriter& w) {
         w.package_text(RecordKind::Title, "Tiny wiki 1.0");
         w.package_text(RecordKind::Description, "a wiki in one file");
       },
       "          Tiny wiki 1.0 - a wiki in one file", "",
       "Installation complete."},
      {[](PayloadWriter& w) {
         w.package_text(RecordKind::Notice, "(c) 2024 the tinywiki authors");
       },
       "", "        (c) 2024 the tinywiki authors", "Installation complete."},
      // Another builder may give a description that does not fit beside
      // the title: it is cut at the row's end, which it never wraps past.
      {[&](PayloadWriter& w) {
         w.package_text(RecordKind::Title, kTitle60);
         w.package_text(RecordKind::Description, "cut after six");
       },
       "          " + kTitle60 + " - cut af", "", "Installation complete."},
  };
  for (const Case& c : cases) {
    InstallerRun run;
    InstallerImage image;
    c.texts(image.writer());
    image.writer().execute(":");
    std::string row1, row2;
    run.processes.during_command = [&] {
      row1 = run.console.text_row(1);
      row2 = run.console.text_row(2);
    };
    EXPECT_EQ(0, run.run(image));
    EXPECT_EQ(c.row1, row1);
    EXPECT_EQ(c.row2, row2);
    EXPECT_EQ(c.completion, run.console.text_row(12));
  }
}

TEST(ExtensionRecordTest, TheFailedFileListShowsLongNames) {
  InstallerRun run;
  InstallerImage image;
  std::string name = "a-rather-long-name-for-a-file-that-will-not-fit-" +
                     kJapanese + ".txt";
  image.writer().long_name("missing/dir");
  image.writer().directory("DIR~1");
  image.writer().long_name(name);
  image.writer().file("A-RATH~1.TXT", 0x21, 0, test::bytes_of("x"));
  EXPECT_EQ(kExitFilesFailed, run.run(image));
  EXPECT_EQ("  " + name, run.console.text_row(13));
}

}  // namespace
}  // namespace velk
