// The velk-pack program as a user runs it: its command line, and an
// installer it packed from a directory, run on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/pack_helpers.h"
#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::run_pack;
using test::TempDir;

// Runs the velk-pack program with `args` (no blanks or quotes in them);
// returns its exit status.
int run_program(const std::string& args) {
  std::string command =
      std::string(VELK_PACK_PATH) + " " + args + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackEndToEndTest, PackedTreeInstallsTheSameTreeOnATerminal) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");  // the installer inherits it
  test::make_sample_tree(dir / "src");
  std::filesystem::create_directory(dir / "target");
  std::string setup = (dir / "target" / "SETUP").string();
  ASSERT_EQ(0, run_program("build --from " + (dir / "src").string() + " -o " +
                           setup));

  test::PtyOptions options;
  options.program = setup;
  options.directory = (dir / "target").string();
  test::PtySession session(options);
  int status = session.wait_for_exit();

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << session.screen_text();
  EXPECT_TRUE(session.wait_for_text("Installation complete."));
  EXPECT_EQ(test::capture_tree(dir / "src"),
            test::capture_tree(dir / "target"));
}

struct BadArguments {
  std::vector<std::string> args;
  const char* message;
};

const BadArguments kBadArguments[] = {
    {{}, "no command given"},
    {{"pack", "x"}, "unknown command pack"},
    {{"build", "a.vpk"}, "build needs -o INSTALLER"},
    {{"build", "-o", "setup"}, "build takes either SCRIPT or --from DIR"},
    {{"build", "a.vpk", "--from", "d", "-o", "s"},
     "build takes either SCRIPT or --from DIR"},
    {{"build", "a.vpk", "b.vpk", "-o", "s"}, "more than one SCRIPT"},
    {{"build", "a.vpk", "-o"}, "-o needs a value"},
    {{"build", "a.vpk", "-o", "s", "--compress"}, "unknown option --compress"},
    {{"build", "a.vpk", "-o", "s", "--level", "0"},
     "--level takes a number from 1 to 19"},
    {{"build", "a.vpk", "-o", "s", "--level", "20"},
     "--level takes a number from 1 to 19"},
    {{"build", "a.vpk", "-o", "s", "--level", "fast"},
     "--level takes a number from 1 to 19"},
    {{"build", "a.vpk", "-o", "s", "--level"}, "--level needs a value"},
    {{"build", "a.vpk", "-o", "s", "--store", "--level", "3"},
     "--store and --level exclude one another"},
    {{"list"}, "wrong number of arguments for list"},
    {{"verify", "a", "b"}, "wrong number of arguments for verify"},
    {{"extract", "setup"}, "wrong number of arguments for extract"},
};

void PrintTo(const BadArguments& bad, std::ostream* out) {
  *out << bad.message;
}

class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BadArgumentsTest, PrintUsageAndExitTwo) {
  test::PackResult result = run_pack(GetParam().args);

  EXPECT_EQ(2, result.status);
  EXPECT_EQ("", result.out);
  std::string first_line = std::string("velk-pack: ") + GetParam().message;
  EXPECT_EQ(0u, result.err.find(first_line + "\nusage: velk-pack build"))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadArgumentsTest,
                         ::testing::ValuesIn(kBadArguments));

TEST(PackEndToEndTest, HelpShowsEveryCommandWithAnExample) {
  test::PackResult result = run_pack({"--help"});

  EXPECT_EQ(0, result.status);
  for (const char* example :
       {"velk-pack build demo.vpk -o setup",
        "velk-pack build --from dist -o setup", "velk-pack list setup",
        "velk-pack verify setup", "velk-pack extract setup unpacked"})
    EXPECT_NE(std::string::npos,
              result.out.find("example: " + std::string(example)))
        << example;
  EXPECT_EQ(0, run_program("--version"));
  EXPECT_EQ(2, run_program("frobnicate"));
}

}  // namespace
}  // namespace velk
