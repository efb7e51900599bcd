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
  // The shell splits `args` on blanks, and both output streams go to /dev/null, so only the exit
  // status is seen; this is why `args` may hold no blanks or quotes.
  std::string command =
      std::string(VELK_PACK_PATH) + " " + args + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // Anything but a normal exit, such as death by a signal, maps to -1, a status no test expects,
  // so it can never pass by accident.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Packs a sample directory with `build --from`, then runs the packed installer on a
// pseudo-terminal inside an empty target directory, and expects a clean exit, the closing message
// and a copy of the source tree.
TEST(PackEndToEndTest, PackedTreeInstallsTheSameTreeOnATerminal) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");  // the installer inherits it
  test::make_sample_tree(dir / "src");
  std::filesystem::create_directory(dir / "target");
  std::string setup = (dir / "target" / "SETUP").string();
  // ASSERT rather than EXPECT, so that a failed build never goes on to start a session with no
  // installer.
  ASSERT_EQ(0, run_program("build --from " + (dir / "src").string() + " -o " +
                           setup));

  test::PtyOptions options;
  options.program = setup;
  options.directory = (dir / "target").string();
  test::PtySession session(options);
  // The result is a raw wait status, which is why it goes through the WIFEXITED and WEXITSTATUS
  // macros below.
  int status = session.wait_for_exit();

  ASSERT_TRUE(WIFEXITED(status));
  // On failure the terminal's screen is printed beside the status, which shows what the installer
  // said before it exited.
  EXPECT_EQ(0, WEXITSTATUS(status)) << session.screen_text();
  EXPECT_TRUE(session.wait_for_text("Installation complete."));
  // Names, contents and times of the two trees must match, so every packed file and stamp must
  // survive the round trip.
  EXPECT_EQ(test::capture_tree(dir / "src"),
            test::capture_tree(dir / "target"));
}

// A file of a KeepExisting section is written under a temporary name
// first: whatever the length of its own name, the temporary fits, so every
// name velk-pack builds installs.
TEST(PackEndToEndTest, KeptFilesOfEveryNameLengthInstall) {
  // 255 is the longest name a single path component takes on common Linux file systems; the other
  // lengths lie below it, so the test covers names whose temporary must be shorter than a plain
  // suffix would make it.
  for (size_t length : {13, 241, 242, 255}) {
    TempDir dir;
    std::string name(length, 'k');
    test::write_file(dir / "kept.txt", "kept");
    // A one-section script: a KeepExisting line, then a File line that names its source by
    // absolute path and its installed name by the long run of 'k'.
    test::write_file(dir / "pkg.vpk",
                     "KeepExisting\nFile " + (dir / "kept.txt").string() +
                         " " + name + "\n");
    std::string setup = (dir / "SETUP").string();
    test::PackResult built =
        run_pack({"build", (dir / "pkg.vpk").string(), "-o", setup});
    // An ASSERT inside the loop ends the whole test at the first length that fails to build, and
    // streaming `length` names that length in the report.
    ASSERT_EQ(0, built.status) << length << built.err;
    EXPECT_EQ(0, test::install_without_terminal(setup, dir / "target"))
        << length;
    // The installed file must carry the source's contents under its full-length name, which shows
    // the temporary was renamed onto it.
    EXPECT_EQ("kept", test::read_file(dir / "target" / name)) << length;
  }
}

// One malformed command line: `message` is the first line of stderr after the "velk-pack: "
// prefix, and `usage` is how the next line continues after "usage: velk-pack ".
struct BadArguments {
  std::vector<std::string> args;
  const char* message;
  const char* usage;  // how the usage that follows starts
};

const BadArguments kBadArguments[] = {
    {{}, "no command given", "build SCRIPT"},
    {{"pack", "x"}, "unknown command pack", "build SCRIPT"},
    {{"--frob"}, "unknown option --frob", "build SCRIPT"},
    {{"help", "frob"}, "unknown command frob", "build SCRIPT"},
    {{"help", "build", "list"}, "help takes one COMMAND; list is one too many",
     "build SCRIPT"},
    {{"build", "a.vpk"}, "build needs -o INSTALLER", "build SCRIPT"},
    {{"build", "-o", "setup"}, "build takes either SCRIPT or --from DIR",
     "build SCRIPT"},
    {{"build", "a.vpk", "--from", "d", "-o", "s"},
     "build takes either SCRIPT or --from DIR", "build SCRIPT"},
    {{"build", "a.vpk", "b.vpk", "-o", "s"},
     "build takes one SCRIPT; b.vpk is one too many", "build SCRIPT"},
    {{"build", "a.vpk", "-o"}, "-o needs a value", "build SCRIPT"},
    {{"build", "a.vpk", "--output"}, "--output needs a value", "build SCRIPT"},
    {{"build", "a.vpk", "-o", ""}, "build needs -o INSTALLER", "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--output=t"}, "-o given more than once",
     "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--compress"}, "unknown option --compress",
     "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--version"}, "unknown option --version",
     "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--level", "0"},
     "--level takes a number from 1 to 19", "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--level", "20"},
     "--level takes a number from 1 to 19", "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--level", "fast"},
     "--level takes a number from 1 to 19", "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--level"}, "--level needs a value",
     "build SCRIPT"},
    {{"build", "a.vpk", "-o", "s", "--store", "--level", "3"},
     "--store and --level exclude one another", "build SCRIPT"},
    {{"build", "--update", "old", "-o", "s"},
     "--update OLD needs --from NEW, the newer release", "build SCRIPT"},
    {{"build", "a.vpk", "--update", "old", "-o", "s"},
     "--update OLD needs --from NEW, the newer release", "build SCRIPT"},
    {{"build", "a.vpk", "--keep", "*.cfg", "-o", "s"},
     "--keep goes with --from DIR; a script keeps files in a KeepExisting "
     "section",
     "build SCRIPT"},
    {{"build", "a.vpk", "--execute", "sh setup.sh", "-o", "s"},
     "--execute goes with --from DIR; a script runs commands with Execute "
     "lines",
     "build SCRIPT"},
    {{"build", "a.vpk", "--script-out", "a2.vpk", "-o", "s"},
     "--script-out goes with --from DIR", "build SCRIPT"},
    {{"build", "--update", "old", "--from", "new", "--script-out", "u.vpk"},
     "--script-out cannot write an update: a script has no lines for what "
     "it expects to find",
     "build SCRIPT"},
    {{"build", "--from", "new"}, "build needs -o INSTALLER", "build SCRIPT"},
    {{"build", "--update", "a", "--update", "b", "--from", "new", "-o", "s"},
     "--update given more than once", "build SCRIPT"},
    {{"list"}, "list needs INSTALLER", "list [--wide | --json] INSTALLER"},
    {{"list", "-l", "setup"}, "unknown option -l",
     "list [--wide | --json] INSTALLER"},
    {{"verify", "a", "b"}, "verify takes one INSTALLER; b is one too many",
     "verify INSTALLER"},
    {{"extract", "setup"}, "extract needs INSTALLER and DIR",
     "extract INSTALLER DIR"},
    {{"extract", "setup", "out", "more"},
     "extract takes INSTALLER and DIR; more is one too many",
     "extract INSTALLER DIR"},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name a failing
// parameter by its message instead of a dump of its bytes.
void PrintTo(const BadArguments& bad, std::ostream* out) {
  *out << bad.message;
}

class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {};

// Bad arguments give status 2, nothing on stdout, and on stderr the message line followed by the
// usage of the command concerned.
TEST_P(BadArgumentsTest, PrintUsageAndExitTwo) {
  test::PackResult result = run_pack(GetParam().args);

  EXPECT_EQ(2, result.status);
  EXPECT_EQ("", result.out);
  std::string start = std::string("velk-pack: ") + GetParam().message +
                      "\nusage: velk-pack " + GetParam().usage;
  // A match at position 0 means stderr starts with `start`; whatever the usage prints after that
  // opening is left unchecked.
  EXPECT_EQ(0u, result.err.find(start)) << result.err;
}

// No name generator is passed, so the instances are numbered in table order.
INSTANTIATE_TEST_SUITE_P(Arguments, BadArgumentsTest,
                         ::testing::ValuesIn(kBadArguments));

// The four spellings are a separate value, a value attached to `-o`, `--output=VALUE`, and `--`
// ending the options.
TEST(PackEndToEndTest, OptionsTakeTheirValuesInEveryUsualSpelling) {
  TempDir dir;
  // Working inside the temporary directory lets every path below be a bare relative name.
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("pkg.vpk", "File a.txt\n");
  // Without the `--` in the fourth case, this name would be read as `-o` with the attached value
  // "dd.vpk".
  test::write_file("-odd.vpk", "File a.txt\n");

  for (std::vector<std::string> args :
       {std::vector<std::string>{"build", "pkg.vpk", "-o", "s1"},
        {"build", "-os2", "pkg.vpk"},
        {"build", "--output=s3", "pkg.vpk"},
        {"build", "--output", "s4", "--", "-odd.vpk"}}) {
    test::PackResult result = run_pack(args);
    EXPECT_EQ(0, result.status) << args[2] << ": " << result.err;
  }
  // Each installer must exist under the name its own spelling gave it, so no value was dropped or
  // taken from the wrong word.
  for (const char* setup : {"s1", "s2", "s3", "s4"})
    EXPECT_TRUE(std::filesystem::exists(setup)) << setup;
}

// Only the first word is taken as a command; later words that spell commands are ordinary
// operands.
TEST(PackEndToEndTest, AWordThatNamesACommandIsAnOperand) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("pkg.vpk", "File a.txt\n");
  ASSERT_EQ(0, run_pack({"build", "pkg.vpk", "-o", "list"}).status);

  test::PackResult listed = run_pack({"list", "list"});
  EXPECT_EQ(0, listed.status) << listed.err;
  // "verify" here is the DIR that extract creates, so the packed a.txt lands at verify/a.txt.
  test::PackResult extracted = run_pack({"extract", "list", "verify"});
  EXPECT_EQ(0, extracted.status) << extracted.err;
  EXPECT_EQ("a", test::read_file("verify/a.txt"));
}

// One help request and fragments of what it must print; each fragment only has to occur somewhere
// in stdout.
struct HelpCase {
  std::vector<std::string> args;
  std::vector<std::string> parts;  // each must be in what is printed
};

// Help is shown for `--help`, `-h`, `help COMMAND`, and even after otherwise valid build
// arguments, as in the third case, where `--help` wins over actually building.
const HelpCase kHelpCases[] = {
    {{"--help"},
     {"usage: velk-pack build SCRIPT -o INSTALLER [--target SYSTEM] "
      "[--stub FILE]\n"
      "         [--store | --level N] [TEXTS]\n"
      "       velk-pack build --from DIR -o INSTALLER [--keep PATTERN]...\n"
      "         [--execute COMMAND]... [--script-out FILE] [--dereference]\n"
      "         [--target SYSTEM] [--stub FILE] [--store | --level N] "
      "[TEXTS]\n"
      "       velk-pack build --update OLD --from NEW -o INSTALLER "
      "[--keep PATTERN]...\n"
      "         [--execute COMMAND]... [--dereference] [--target SYSTEM] "
      "[--stub FILE]\n"
      "         [--store | --level N] [TEXTS]\n"
      "       velk-pack list [--wide | --json] INSTALLER\n"
      "       velk-pack verify INSTALLER\n"
      "       velk-pack extract INSTALLER DIR\n",
      "  File SOURCE [NAME] [DATE TIME] [mode=OOO]",
      "  Touch NAME DATE TIME", "  KeepExisting",
      "  Link NAME TARGET [DATE TIME]", "  Title TEXT, Description TEXT",
      "its parent must be made before it", "13 characters of code page",
      "any year, to the second;\nHH:MM:SSZ is universal time",
      "Exit status: 0 done; 1 failed",
      "2 bad arguments"}},
    {{"build", "--help"},
     {"usage: velk-pack build SCRIPT -o INSTALLER [--target SYSTEM] "
      "[--stub FILE]\n"
      "         [--store | --level N] [TEXTS]\n",
      "  -o, --output INSTALLER  the installer to write\n",
      "It never replaces a file the build reads, by any path or\n"
      "link; inside DIR, OLD or NEW only an installer of an earlier build,\n"
      "which is left out.\n",
      "  --from DIR  ", "  --stub FILE  ", "  --target SYSTEM  ",
      "  --dereference  ", "  --update OLD  ", "  --keep PATTERN  ",
      "  --store  ", "  --level N  ",
      "  --description TEXT  ", "  --start-name NAME  ",
      "  --title TEXT  ", "  --execute COMMAND  ", "  --script-out FILE  ",
      "Examples:\n  velk-pack build demo.vpk -o setup\n"
      "  velk-pack build --from dist -o setup --title \"Tiny wiki 1.2\"\n"
      "  velk-pack build --from dist -o setup --keep CONFIG.DAT\n"
      "    --execute \"sh setup.sh\" --script-out dist.vpk\n"
      "  velk-pack build demo.vpk -o setup.exe --target windows\n"
      "  velk-pack build --from dist -o setup --level 9\n"
      "  velk-pack build --update dist-1.0 --from dist-1.1 -o update-1.1\n"}},
    {{"build", "x.vpk", "-o", "s", "--help"},
     {"usage: velk-pack build SCRIPT", "Examples:"}},
    {{"list", "--help"},
     {"usage: velk-pack list [--wide | --json] INSTALLER\n",
      "  -h, --help  show this help\n", "  --wide  ", "  --json  ",
      "Examples:\n  velk-pack list setup\n  velk-pack list --json setup\n"}},
    {{"verify", "-h"},
     {"usage: velk-pack verify INSTALLER\n",
      "Examples:\n  velk-pack verify setup\n"}},
    {{"extract", "--help"},
     {"usage: velk-pack extract INSTALLER DIR\n",
      "Examples:\n  velk-pack extract setup unpacked\n"}},
    {{"help", "extract"}, {"usage: velk-pack extract INSTALLER DIR\n"}},
    {{"help"}, {"usage: velk-pack build", "Exit status:"}},
};

// Prints the arguments separated by spaces, so a failure names the command line that was run.
void PrintTo(const HelpCase& help, std::ostream* out) {
  for (const std::string& arg : help.args) *out << arg << ' ';
}

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

// Help goes to stdout with status 0 and an empty stderr, unlike the bad-argument cases, which
// write to stderr and exit 2.
TEST_P(HelpTest, ShowsOptionsAndExamplesAndExitsZero) {
  test::PackResult result = run_pack(GetParam().args);

  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err);
  for (const std::string& part : GetParam().parts)
    EXPECT_NE(std::string::npos, result.out.find(part))
        << part << "\nnot in:\n" << result.out;
  // Within a terminal's 80 columns.
  for (size_t start = 0, end; start < result.out.size(); start = end + 1) {
    // `end` is the position of the newline that closes the line beginning at `start`; the length
    // compared excludes that newline.
    end = result.out.find('\n', start);
    EXPECT_LE(end - start, 79u) << result.out.substr(start, end - start);
  }
}

INSTANTIATE_TEST_SUITE_P(Help, HelpTest, ::testing::ValuesIn(kHelpCases));

// The README shows the help as velk-pack prints it.
TEST(PackEndToEndTest, ReadmeShowsTheHelpAsItIs) {
  // VELK_README_PATH is a path the build supplies to the test as a macro.
  std::string readme = test::read_file(VELK_README_PATH);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, {"build", "--help"}}) {
    // Each help text must appear verbatim in a fenced block, its final newline directly before the
    // closing fence, so any change to the help also needs the same change in the README.
    std::string shown = "```\n" + run_pack(args).out + "```\n";
    EXPECT_NE(std::string::npos, readme.find(shown)) << shown;
  }
}

// Unlike the other tests, this one reads the status through std::system and the shell: 0 for help
// and version, 2 for an unknown command, 1 for a command that fails on a missing installer.
TEST(PackEndToEndTest, ProgramExitsWithTheStatusOfItsCommandLine) {
  EXPECT_EQ(0, run_program("--help"));
  EXPECT_EQ(0, run_program("build --help"));
  EXPECT_EQ(0, run_program("--version"));
  EXPECT_EQ(2, run_program("frobnicate"));
  EXPECT_EQ(1, run_program("list /nonexistent/setup"));
}

}  // namespace
}  // namespace velk
