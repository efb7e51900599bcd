// velk-pack build --target: the stub for the chosen system goes in front,
// with its codec, names Windows cannot hold are refused for Windows, and
// list, verify and extract read a Windows installer as they read any
// other.
#include <gtest/gtest.h>

#include "tests/support/pack_helpers.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tools/embedded_stub.h"

namespace velk {
namespace {

using test::run_pack;
using test::TempDir;

// Copies the stub's bytes into a std::string, so that a stub can be compared with a file read as a
// string and cut with substr.
std::string stub_text(std::span<const unsigned char> stub) {
  return std::string(stub.begin(), stub.end());
}

// Two things are checked. First, each embedded Windows stub is byte for byte the stripped file at
// its build path and begins with "MZ", the two bytes that open every Windows executable. Second,
// the same one-File script is built once for windows and once with no --target, and each output
// opens with its own stub.
TEST(PackTargetTest, WindowsInstallersCarryTheWindowsStubStripped) {
  std::span<const unsigned char> stub = pack::embedded_windows_stub();
  ASSERT_FALSE(stub.empty());
  EXPECT_EQ(test::read_file(VELK_STRIPPED_WINDOWS_STUB_PATH), stub_text(stub));
  EXPECT_EQ("MZ", stub_text(stub).substr(0, 2));
  std::span<const unsigned char> decoder =
      pack::embedded_windows_deflate_stub();
  EXPECT_EQ(test::read_file(VELK_STRIPPED_WINDOWS_DEFLATE_STUB_PATH),
            stub_text(decoder));
  EXPECT_EQ("MZ", stub_text(decoder).substr(0, 2));

  // Working inside the temporary directory lets the script's relative source name a.txt resolve
  // there.
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a\n");
  test::write_file("pkg.vpk", "File a.txt A.TXT\n");
  ASSERT_EQ(0, run_pack({"build", "pkg.vpk", "-o", "setup.exe", "--target",
                         "windows"})
                   .status);
  // With no --target the build is expected to take pack::embedded_stub(), as the checks below on
  // "setup" show.
  ASSERT_EQ(0, run_pack({"build", "pkg.vpk", "-o", "setup"}).status);
  std::string windows = test::read_file("setup.exe");
  std::string linux = test::read_file("setup");
  EXPECT_EQ(stub_text(stub), windows.substr(0, stub.size()));
  EXPECT_EQ(stub_text(pack::embedded_stub()),
            linux.substr(0, pack::embedded_stub().size()));
  // Behind the stubs the payloads are the same but for the offsets that
  // count from the start of the file.
  EXPECT_EQ(linux.size() - pack::embedded_stub().size(),
            windows.size() - stub.size());
}

// One sample tree is built for both targets. The Windows installer must pass verify, must list,
// and must extract to a tree that captures equal to the source. The UTC zone keeps any times that
// list or extract show independent of the machine's zone.
TEST(PackTargetTest, ListVerifyAndExtractReadWindowsInstallersAlike) {
  TempDir dir;
  test::ScopedTimeZone zone("UTC");
  test::make_sample_tree(dir / "src");
  std::string windows = (dir / "setup.exe").string();
  std::string linux = (dir / "setup").string();
  std::string src = (dir / "src").string();
  ASSERT_EQ(0, run_pack({"build", "--from", src, "-o", windows, "--target",
                         "windows"})
                   .status);
  ASSERT_EQ(0,
            run_pack({"build", "--from", src, "-o", linux, "--target", "linux"})
                .status);

  test::PackResult verified = run_pack({"verify", windows});
  EXPECT_EQ(0, verified.status) << verified.err;
  test::PackResult listed = run_pack({"list", windows});
  EXPECT_EQ(0, listed.status) << listed.err;
  // '/' between a path's parts on every system.
  EXPECT_NE(std::string::npos, listed.out.find("Directory  DOCS/OLD\n"))
      << listed.out;
  // Extracting the Windows installer on this system must give back exactly the source tree:
  // capture_tree of src and of out must be equal.
  ASSERT_EQ(0, run_pack({"extract", windows, (dir / "out").string()}).status);
  EXPECT_EQ(test::capture_tree(dir / "src"), test::capture_tree(dir / "out"));
}

// A stub given with --stub goes in front as it is; the blocks are
// compressed with the codec of the target's decoder stub.
TEST(PackTargetTest, AGivenStubGetsTheTargetsCodec) {
  // Fifty files of 20000 repeated letters give the build data worth compressing, so list has
  // blocks whose codec it can name.
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  std::filesystem::create_directories("src");
  for (int i = 0; i < 50; ++i)
    test::write_file("src/page-" + std::to_string(i) + ".txt",
                     std::string(20000, static_cast<char>('a' + i % 26)));
  // The stub is 17 characters long, which is why the output is compared on substr(0, 17) below.
  test::write_file("stub", "a stub of our own");
  // Both targets write the same "setup", so each pass overwrites the installer of the one before.
  // SCOPED_TRACE labels any failure with the target it came from.
  for (const char* target : {"linux", "windows"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(0, run_pack({"build", "--from", "src", "-o", "setup", "--stub",
                           "stub", "--target", target})
                     .status);
    EXPECT_EQ("a stub of our own", test::read_file("setup").substr(0, 17));
    test::PackResult listed = run_pack({"list", "setup"});
    // The linux stub pairs with zstd and the windows one with deflate. list is expected to show
    // that codec even though the stub in front is the given one.
    EXPECT_NE(std::string::npos,
              listed.out.find(std::string(target) == "linux" ? "  zstd"
                                                             : "  deflate"))
        << listed.out;
  }
}

TEST(PackTargetTest, NamesWindowsCannotHoldAreRefusedForWindowsOnly) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("pkg.vpk",
                   "Directory DOCS\n"
                   "File a.txt AUX.TXT\n"
                   "Directory DOCS/NUL\n"
                   "Touch README. 2024-05-01 09:30:00\n"
                   "Execute echo a:b>NUL\n"
                   "Delete \"A?B\"\n"
                   "File a.txt OK.TXT\n");

  test::PackResult windows =
      run_pack({"build", "pkg.vpk", "-o", "setup.exe", "--target", "windows"});
  EXPECT_EQ(1, windows.status);
  // Names are shown with '\\' between their parts, as in "DOCS\\NUL", and a device name is found
  // in any part, not just the last.
  EXPECT_EQ(
      "velk-pack: pkg.vpk:2: name \"AUX.TXT\" is a device name on Windows; "
      "Windows cannot hold it (building for --target windows)\n"
      "velk-pack: pkg.vpk:3: name \"DOCS\\NUL\" has a part \"NUL\" that is a "
      "device name on Windows; Windows cannot hold it (building for "
      "--target windows)\n"
      "velk-pack: pkg.vpk:4: name \"README.\" ends with a dot or a space; "
      "Windows cannot hold it (building for --target windows)\n"
      "velk-pack: pkg.vpk:6: name \"A?B\" holds one of < > : \" | ? *; "
      "Windows cannot hold it (building for --target windows)\n",
      windows.err);
  EXPECT_FALSE(std::filesystem::exists("setup.exe"));

  // The same script builds for the default target, since only --target windows applies these
  // rules.
  test::PackResult linux = run_pack({"build", "pkg.vpk", "-o", "setup"});
  EXPECT_EQ(0, linux.status) << linux.err;
}

// For a tree given with --from, an error points at the source path (src/com1) rather than a script
// line. The lowercase "com1" is still caught as a device name.
TEST(PackTargetTest, TreesWithNamesWindowsCannotHoldAreRefusedByPath) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src" / "com1");
  test::write_file(dir / "src" / "com1" / "x.txt", "x");
  std::string src = (dir / "src").string();
  test::PackResult result =
      run_pack({"build", "--from", src, "-o", (dir / "setup.exe").string(),
                "--target", "windows"});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find(src + "/com1: name \"com1\" is a device name on "
                                  "Windows"))
      << result.err;
}

TEST(PackTargetTest, LongNamesAndLinkTargetsAreCheckedForWindowsToo) {
  TempDir dir;
  test::ScopedChdir inside(dir.path());
  test::write_file("a.txt", "a");
  test::write_file("pkg.vpk",
                   "Directory \"long documents\"\n"
                   "File a.txt \"notes: first draft.txt\"\n"
                   "Link \"latest notes\" \"../long documents/a:b\"\n"
                   "File a.txt \"a perfectly fine long name.txt\"\n");
  test::PackResult windows =
      run_pack({"build", "pkg.vpk", "-o", "setup.exe", "--target", "windows"});
  EXPECT_EQ(1, windows.status);
  EXPECT_EQ(
      "velk-pack: pkg.vpk:2: name \"notes: first draft.txt\" holds one of "
      "< > : \" | ? *; Windows cannot hold it (building for --target "
      "windows)\n"
      "velk-pack: pkg.vpk:3: link target \"../long documents/a:b\" has a "
      "part \"a:b\" that holds one of < > : \" | ? *; Windows cannot hold it "
      "(building for --target windows)\n",
      windows.err);
  test::PackResult linux = run_pack({"build", "pkg.vpk", "-o", "setup"});
  EXPECT_EQ(0, linux.status) << linux.err;

  // A tree's names may hold a '\\', which Windows takes for a separator.
  std::filesystem::create_directories(dir / "src");
  // On Linux a '\\' is an ordinary character in a file name, so this file can exist in the source
  // tree. Built for Windows, it would read as a separator.
  test::write_file(dir / "src" / "back\\slash.txt", "b");
  test::PackResult tree =
      run_pack({"build", "--from", "src", "-o", "setup.exe", "--target",
                "windows"});
  EXPECT_EQ(1, tree.status);
  EXPECT_NE(std::string::npos,
            tree.err.find("name \"back\\slash.txt\" holds a '\\', which "
                          "separates directories on Windows"))
      << tree.err;
}

// Windows makes symbolic links only in Developer Mode or for an
// administrator: a package for Windows that makes any is warned about,
// once, and still built.
TEST(PackTargetTest, LinksForWindowsAreWarnedAboutOnce) {
  // The expected text counts both links and names src/tool as the first.
  const std::string kWarning =
      "velk-pack: warning: --target windows: the package makes 2 symbolic "
      "links (the first: src/tool); Windows makes them only in "
      "Developer Mode or for an administrator, and elsewhere each is a file "
      "that could not be written: the installation ends incomplete "
      "(docs/windows.md)\n";
  // err is the exact standard error expected. Only links combined with the windows target give any
  // text.
  struct Case {
    bool links;
    const char* target;
    std::string err;
  } cases[] = {
      {true, "windows", kWarning},
      {true, "linux", ""},
      {false, "windows", ""},
  };
  // Each case gets a fresh directory, so links from the case before cannot leak into the next
  // build.
  for (const Case& c : cases) {
    TempDir dir;
    test::ScopedChdir inside(dir.path());
    std::filesystem::create_directories("src/bin");
    test::write_file("src/bin/tool", "t");
    if (c.links) {
      std::filesystem::create_symlink("tool", "src/bin/latest");
      std::filesystem::create_symlink("bin/tool", "src/tool");
    }
    test::PackResult built = run_pack(
        {"build", "--from", "src", "-o", "setup", "--target", c.target});
    // The warning never fails the build: every case must exit with status 0.
    EXPECT_EQ(0, built.status) << built.err;
    EXPECT_EQ(c.err, built.err) << c.target << (c.links ? " with links" : "");
  }
}

// What the warning says happens where the system refuses to make symbolic
// links, as Windows does without Developer Mode: each Link is a file that
// could not be written, the installation ends incomplete and the installer
// stays. Shown with the Linux stub, its symlinkat refused by strace.
TEST(PackTargetTest, ALinkTheSystemRefusesLeavesTheInstallationIncomplete) {
  // why_no_strace returns a non-empty reason when strace cannot be used here, and the test is
  // skipped with that reason.
  if (std::string why = test::why_no_strace(); !why.empty())
    GTEST_SKIP() << why;
  TempDir dir;
  std::filesystem::create_directories(dir / "src" / "bin");
  test::write_file(dir / "src" / "bin" / "tool", "t");
  std::filesystem::create_symlink("tool", dir / "src" / "bin" / "latest");
  std::filesystem::create_directories(dir / "target");
  // The installer is built with the default Linux stub and placed in target, which is the
  // directory it installs into when run.
  ASSERT_EQ(0, run_pack({"build", "--from", (dir / "src").string(), "-o",
                         (dir / "target" / "SETUP").string()})
                   .status);
  test::ProgramRun run;
  // -f follows child processes and -o /dev/null throws the trace away. The inject option makes
  // every symlinkat call fail with EPERM, while other system calls run normally.
  run.arguments = {"strace", "-qq", "-f", "-o", "/dev/null", "-e",
                   "inject=symlinkat:error=EPERM", "./SETUP"};
  run.directory = (dir / "target").string();
  test::ProgramResult result = test::run_program(run);
  // Status 1 is the incomplete installation. The output names "latest", the one Link that could
  // not be made.
  EXPECT_TRUE(test::exited_with(result, 1)) << result.status << result.err;
  EXPECT_NE(std::string::npos,
            result.out.find("Installation incomplete: 1 file could not be "
                            "written. Fix, run again.\n  latest\n"))
      << result.out;
  // The ordinary file is still written, and SETUP is still in place afterwards.
  EXPECT_EQ("t", test::read_file(dir / "target" / "bin" / "tool"));
  EXPECT_TRUE(std::filesystem::exists(dir / "target" / "SETUP"));
}

// The build has to fail as a usage error, status 2. The message must start standard error (find
// returns 0) and name the value given.
TEST(PackTargetTest, AnUnknownTargetIsAUsageError) {
  test::PackResult result =
      run_pack({"build", "x.vpk", "-o", "setup", "--target", "dos"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(0u, result.err.find("velk-pack: --target takes linux or windows, "
                                "not dos\n"))
      << result.err;
}

}  // namespace
}  // namespace velk
