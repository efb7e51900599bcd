// The package's own texts and a long, wide name on a real terminal read
// back through libvterm, at 80x25 and 80x24.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

#include "platform/utf8_text.h"
#include "tests/support/e2e.h"
#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtySession;
using test::TempDir;

const std::string kWide = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語

// "sh W.SH # " and then enough wide characters to run past the row.
std::string long_command() {
  std::string line = "sh W.SH #";
  for (int i = 0; i < 30; ++i) line += " " + kWide;
  return line;
}

class ExtensionScreenTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    InstallerImage image{test::stub_bytes()};
    PayloadWriter& w = image.writer();
    w.package_text(RecordKind::Description, "Tiny wiki " + kWide);
    w.package_text(RecordKind::Notice, "(c) 2024 the tinywiki authors");
    w.package_text(RecordKind::StartName, "tinywiki");
    w.directory(".");
    w.file("W.SH", 0, 0, test::bytes_of(test::kWaitScript));
    w.long_name(kWide + " tinywiki server.sh");
    w.permissions(0755);
    w.file("___TIN~1.SH", 0, 0, test::bytes_of("#!/bin/sh\necho wiki\n"));
    w.long_name(long_command());
    w.execute(":");
    image.save(dir / "SETUP", true);
    test::PtyOptions options = test::setup_options(dir);
    options.rows = GetParam();
    session = std::make_unique<PtySession>(options);
  }

  TempDir dir;
  std::unique_ptr<PtySession> session;
};

TEST_P(ExtensionScreenTest, TextsOnRowsOneAndTwoAndTheStartNameAtTheEnd) {
  ASSERT_TRUE(test::wait_for_command(*session, dir));
  // The package gives texts of its own, so none of the layout's shows.
  std::string row1 = "          Tiny wiki " + kWide;
  std::string row2 = "        (c) 2024 the tinywiki authors";
  EXPECT_EQ(row1 + std::string(80 - 26, ' '), session->row(1));
  EXPECT_EQ(row2 + std::string(80 - 37, ' '), session->row(2));
  if (GetParam() >= 25) {
    // "Executing: " and the command cut at column 78 between whole wide
    // characters: "sh W.SH #" and eight of " 日本語" (7 columns each) fill
    // 11 + 9 + 56 = 76 columns; a blank makes 77, and 日 would need two.
    std::string expected = "Executing: sh W.SH #";
    for (int i = 0; i < 8; ++i) expected += " " + kWide;
    expected += "  ";  // the blank, then the padding of column 78
    EXPECT_EQ(expected, session->row(25).substr(0, expected.size()))
        << session->row(25);
  }
  test::write_file(dir / "GO", "");
  int status = session->wait_for_exit();
  EXPECT_EQ(0, WEXITSTATUS(status)) << session->screen_text();
  EXPECT_TRUE(session->wait_for_text(
      "Installation complete. Type tinywiki <\xE2\x94\x80\xE2\x94\x98 to "
      "start."));
  struct stat info;
  ASSERT_EQ(0, stat((dir / (kWide + " tinywiki server.sh")).c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 0777);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtensionScreenTest, ::testing::Values(25, 24));

struct TitleCase {
  const char* name;
  std::vector<std::pair<RecordKind, std::string>> texts;
  std::string row1, row2, completion;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

const TitleCase kTitleCases[] = {
    {"TitleAlone",
     {{RecordKind::Title, "Tiny wiki 1.0"}},
     "          Tiny wiki 1.0",
     "",
     "Installation complete."},
    {"TitleAndEveryOtherText",
     {{RecordKind::Title, "Tiny wiki 1.0"},
      {RecordKind::Description, "a wiki in one file " + kWide},
      {RecordKind::Notice, "(c) 2024 the tinywiki authors"},
      {RecordKind::StartName, "tinywiki"}},
     "          Tiny wiki 1.0 - a wiki in one file " + kWide,
     "        (c) 2024 the tinywiki authors",
     "Installation complete. Type tinywiki <\xE2\x94\x80\xE2\x94\x98 to "
     "start."},
    // The widest title the row holds, to column 76.
    {"WidestTitle",
     {{RecordKind::Title, std::string(66, 'T')}},
     "          " + std::string(66, 'T'),
     "",
     "Installation complete."},
};

class TitleScreenTest : public ::testing::TestWithParam<TitleCase> {};

// Row 1 holds the package's title where the original's product name and
// version stood, and nothing of the original's shows anywhere.
TEST_P(TitleScreenTest, TitleRowNoticeRowAndCompletionLine) {
  const TitleCase& c = GetParam();
  TempDir dir;
  InstallerImage image{test::stub_bytes()};
  PayloadWriter& w = image.writer();
  for (const auto& [kind, text] : c.texts) w.package_text(kind, text);
  w.directory(".");
  w.file("W.SH", 0, 0, test::bytes_of(test::kWaitScript));
  w.execute("sh W.SH");
  image.save(dir / "SETUP", true);
  PtySession session(test::setup_options(dir));

  ASSERT_TRUE(test::wait_for_command(session, dir));
  auto padded = [](const std::string& text) {
    return text + std::string(80 - utf8_columns(text.data(), text.size()),
                              ' ');
  };
  EXPECT_EQ(padded(c.row1), session.row(1)) << session.screen_text();
  EXPECT_EQ(padded(c.row2), session.row(2));
  EXPECT_EQ(0u, session.row(3).find("\u2500\u2500\u2500"));
  test::write_file(dir / "GO", "");
  int status = session.wait_for_exit();
  EXPECT_EQ(0, WEXITSTATUS(status)) << session.screen_text();
  EXPECT_EQ(padded(c.completion), session.row(12)) << session.screen_text();
  EXPECT_EQ(std::string::npos, session.output().find("VelkBBS"));
  EXPECT_EQ(std::string::npos, session.output().find("warranty"));
  EXPECT_EQ(std::string::npos, session.output().find("VELK"));
}

INSTANTIATE_TEST_SUITE_P(Texts, TitleScreenTest, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velk
