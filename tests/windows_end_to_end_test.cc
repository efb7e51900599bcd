// The Windows stub under Wine where Windows differs from Linux by design:
// real hidden and read-only attributes, names Windows cannot hold, commands
// through COMSPEC, Ctrl-C, and deleting its own running file; and the
// Windows stubs' codecs: deflate in the decoder stub, none in the small one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "payload/expectation.h"
#include "payload/block_writer.h"
#include "payload/format.h"
#include "payload/xxhash64.h"
#include "platform/packed_stamp.h"
#include "screen/screen.h"
#include "tests/support/block_image.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_text.h"
#include "tests/support/wine.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtyOptions;
using test::PtySession;
using test::TempDir;

const char kInstaller[] = "SETUP.EXE";
// A batch file that holds the installer at its command until GO exists;
// it says it is there by creating HERE.
const char kWaitBatch[] =
    "@echo off\r\necho.>HERE\r\n:wait\r\nif not exist GO goto wait\r\n";

// Wine keeps the DOS attributes other than read-only in this extended
// attribute, as Samba does; read-only is the missing write permission.
const char kDosAttributes[] = "user.DOSATTRIB";

void make_hidden(const std::filesystem::path& path) {
  ASSERT_EQ(0, setxattr(path.c_str(), kDosAttributes, "0x2", 3, 0))
      << "extended attributes are needed here: " << strerror(errno);
}

bool is_hidden(const std::filesystem::path& path) {
  char value[32] = {};
  ssize_t length =
      getxattr(path.c_str(), kDosAttributes, value, sizeof value - 1);
  return length > 0 && (strtol(value, nullptr, 16) & 0x2) != 0;
}

bool is_read_only(const std::filesystem::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

// The completion screen of a run in which the files `names` failed.
void expect_failed_files(const PtySession& session,
                         const std::vector<std::string>& names) {
  std::string count = std::to_string(names.size()) +
                      (names.size() == 1 ? " file" : " files");
  EXPECT_EQ(0u, session.row(kCompletionRow)
                    .find("Installation incomplete: " + count +
                          " could not be written. Fix, run again."))
      << session.screen_text();
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(0u, session.row(kCompletionRow + 1 + static_cast<int>(i))
                      .find("  " + names[i] + " "))
        << session.screen_text();
}

InstallerImage windows_image() {
  return InstallerImage{test::windows_stub_bytes()};
}

// Runs `dir`/SETUP.EXE on a terminal in UTC; returns its exit status.
int run_on_terminal(const TempDir& dir) {
  PtyOptions options = test::wine_options(dir, kInstaller);
  options.environment["TZ"] = "UTC0";
  PtySession session(options);
  int status = session.wait_for_exit();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowsEndToEndTest, HiddenAndReadOnlyAreAttributesTheInstallerClears) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  for (const char* name : {"FILE.TXT", "DELETE.TXT", "TOUCH.TXT"}) {
    test::write_file(dir / name, "old");
    make_hidden(dir / name);
    chmod((dir / name).c_str(), 0444);
  }
  uint16_t date, time;
  pack_stamp({2011, 1, 2, 3, 4, 6}, &date, &time);
  InstallerImage image = windows_image();
  image.writer().file("FILE.TXT", 0, 0, test::bytes_of("new"));
  image.writer().remove("DELETE.TXT");
  image.writer().touch("TOUCH.TXT", date, time);
  image.save(dir / kInstaller, true);

  EXPECT_EQ(0, run_on_terminal(dir));
  EXPECT_EQ("new", test::read_file(dir / "FILE.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "DELETE.TXT"));
  EXPECT_EQ("old", test::read_file(dir / "TOUCH.TXT"));
  for (const char* name : {"FILE.TXT", "TOUCH.TXT"}) {
    EXPECT_FALSE(is_hidden(dir / name)) << name;
    EXPECT_FALSE(is_read_only(dir / name)) << name;
  }
  EXPECT_EQ(test::local_epoch("UTC0", 2011, 1, 2, 3, 4, 6),
            test::modification_time(dir / "TOUCH.TXT"));
}

TEST(WindowsEndToEndTest, NamesWindowsCannotHoldFailTheirRecordsThere) {
  VELK_SKIP_WITHOUT_WINE();
  auto records = [](PayloadWriter& w) {
    w.file("AUX.TXT", 0, 0, test::bytes_of("a"));
    w.file("A:B", 0, 0, test::bytes_of("b"));
    w.file("OK.TXT", 0, 0, test::bytes_of("ok"));
    w.directory("CON");
    w.file("IN.TXT", 0, 0, test::bytes_of("in"));
  };
  // Linux holds them all: the builder refuses them for Windows only.
  {
    TempDir dir;
    InstallerImage image{test::stub_bytes()};
    records(image.writer());
    image.save(dir / kInstaller, true);
    EXPECT_EQ(
        0, test::run_detached((dir / kInstaller).string(), dir.path()).status >>
               8);
    EXPECT_TRUE(std::filesystem::exists(dir / "CON" / "IN.TXT"));
  }
  TempDir dir;
  InstallerImage image = windows_image();
  records(image.writer());
  image.save(dir / kInstaller, true);
  PtySession session(test::wine_options(dir, kInstaller));
  int status = session.wait_for_exit();
  EXPECT_EQ(1, WEXITSTATUS(status));
  expect_failed_files(session, {"AUX.TXT", "A:B", "IN.TXT"});
  std::set<std::string> tree;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    tree.insert(entry.path().filename().string());
  EXPECT_EQ((std::set<std::string>{"OK.TXT", kInstaller, ".velk-run-fresh"}),
            tree);
}

TEST(WindowsEndToEndTest, CommandsRunThroughComspecWithoutSearching) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  InstallerImage image = windows_image();
  image.writer().execute("mkdir MADE");
  image.writer().file("AFTER.TXT", 0, 0, test::bytes_of("after"));
  image.save(dir / kInstaller, true);
  // Wine takes COMSPEC from its registry, not from the environment it is
  // started with: cmd.exe sets it and starts the installer.
  PtyOptions options = test::wine_options(dir, "cmd");
  options.arguments.push_back("/c");
  options.arguments.push_back("set COMSPEC=C:\\nowhere\\cmd.exe&& " +
                              std::string(kInstaller));
  PtySession session(options);
  EXPECT_EQ(0, WEXITSTATUS(session.wait_for_exit()));
  // No interpreter, so no command; the run goes on all the same.
  EXPECT_FALSE(std::filesystem::exists(dir / "MADE"));
  EXPECT_EQ("after", test::read_file(dir / "AFTER.TXT"));
}

TEST(WindowsEndToEndTest, CtrlCEndsTheRunAndGivesTheCursorBack) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  InstallerImage image = windows_image();
  image.writer().file("W.CMD", 0, 0, test::bytes_of(kWaitBatch));
  image.writer().execute("W.CMD");
  image.writer().file("LATER.TXT", 0, 0, test::bytes_of("later"));
  image.save(dir / kInstaller, true);
  PtySession session(test::wine_options(dir, kInstaller));
  ASSERT_TRUE(test::wait_for_command(session, dir)) << session.screen_text();
  EXPECT_FALSE(session.cursor_visible());
  session.send("\x03");
  for (int tries = 0; tries < 500 && !session.cursor_visible(); ++tries)
    session.settle(std::chrono::milliseconds(20));
  EXPECT_TRUE(session.cursor_visible());
  // Wine hands the interrupt to the installer, not to the batch file's
  // cmd.exe, which still waits: let it end too.
  test::write_file(dir / "GO", "");
  session.wait_for_exit();
  // Ended early, the work stays half done and the installer stays.
  EXPECT_FALSE(std::filesystem::exists(dir / "LATER.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dir / kInstaller));
}

TEST(WindowsEndToEndTest, WithNoConsoleTheMessageGoesToStandardOutput) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  InstallerImage image = windows_image();
  image.writer().file("README.TXT", 0, 0, test::bytes_of("read me"));
  image.save(dir / kInstaller, true);
  test::DetachedResult result = test::run_under_wine(dir, kInstaller);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(0, WEXITSTATUS(result.status));
  // In the console's code page, 437 here: the bytes as the screen has
  // them; the line ends as Windows text ends lines.
  EXPECT_EQ("Installation complete. Type VELK <\xC4\xD9 to start.\r\n",
            result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ("read me", test::read_file(dir / "README.TXT"));
  // The name goes at once; the renamed file when the helper has run.
  EXPECT_FALSE(std::filesystem::exists(dir / kInstaller));
  EXPECT_TRUE(test::wait_for_renamed_installer_to_go(dir.path()));
}

TEST(WindowsEndToEndTest,
     RedirectedOutputGetsTheMessageAndTheScreenStaysBlank) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  InstallerImage image = windows_image();
  image.writer().file("README.TXT", 0, 0, test::bytes_of("read me"));
  image.save(dir / kInstaller, true);
  PtyOptions options = test::wine_options(dir, kInstaller);
  options.arguments = {"-c", "exec \"$0\" SETUP.EXE > OUT.TXT",
                       options.program};
  options.program = "/bin/sh";
  PtySession session(options);
  EXPECT_EQ(0, WEXITSTATUS(session.wait_for_exit()));
  EXPECT_EQ("Installation complete. Type VELK <\xC4\xD9 to start.\r\n",
            test::read_file(dir / "OUT.TXT"));
  EXPECT_EQ(std::string(80, ' '), session.row(kCompletionRow));
  EXPECT_EQ((ScreenPos{1, 24}), session.cursor());
}

TEST(WindowsEndToEndTest, OnlyTheFileThatWasOpenedIsDeleted) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  InstallerImage image = windows_image();
  image.writer().file("W.CMD", 0, 0, test::bytes_of(kWaitBatch));
  image.writer().execute("W.CMD");
  image.save(dir / kInstaller, true);
  PtySession session(test::wine_options(dir, kInstaller));
  ASSERT_TRUE(test::wait_for_command(session, dir)) << session.screen_text();
  // Another file takes the installer's name while it runs.
  std::filesystem::rename(dir / kInstaller, dir / "MOVED.EXE");
  test::write_file(dir / kInstaller, "another file");
  test::write_file(dir / "GO", "");
  EXPECT_EQ(0, WEXITSTATUS(session.wait_for_exit()));
  EXPECT_TRUE(test::wait_for_renamed_installer_to_go(dir.path()));
  EXPECT_EQ("another file", test::read_file(dir / kInstaller));
  EXPECT_TRUE(std::filesystem::exists(dir / "MOVED.EXE"));
}

TEST(WindowsEndToEndTest, AFileWithOtherLinksIsReplacedNotWrittenThrough) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir outside;
  TempDir dir;
  test::write_file(outside / "PRECIOUS.TXT", "precious");
  std::filesystem::create_hard_link(outside / "PRECIOUS.TXT",
                                    dir / "TARGET.TXT");
  InstallerImage image = windows_image();
  image.writer().file("TARGET.TXT", 0, 0, test::bytes_of("new"));
  image.save(dir / kInstaller, true);
  EXPECT_EQ(0, run_on_terminal(dir));
  EXPECT_EQ("new", test::read_file(dir / "TARGET.TXT"));
  EXPECT_EQ("precious", test::read_file(outside / "PRECIOUS.TXT"));
}

// A file of a KeepExisting section is written under a temporary name
// first: whatever the length of its own name, the temporary fits.
TEST(WindowsEndToEndTest, KeptFilesOfEveryNameLengthInstall) {
  VELK_SKIP_WITHOUT_WINE();
  for (size_t length : {13, 241, 242, 255}) {
    TempDir dir;
    std::string name(length, 'k');
    InstallerImage image = windows_image();
    image.writer().mode(RecordKind::KeepExisting);
    image.writer().long_name(name);
    image.writer().file("KKKKKK~1", 0, 0, test::bytes_of("kept"));
    image.save(dir / kInstaller, true);
    EXPECT_EQ(0, run_on_terminal(dir)) << length;
    EXPECT_EQ("kept", test::read_file(dir / name)) << length;
  }
}

// Windows keeps read-only and hidden with the file, not the name: a file's
// other names, which may lie outside, share them. No record clears them
// through a name that is not the file's only one, nor writes through it.
TEST(WindowsEndToEndTest, AFileWithOtherNamesKeepsItsAttributes) {
  VELK_SKIP_WITHOUT_WINE();
  const struct {
    const char* name;
    void (*add)(PayloadWriter& w);
  } records[] = {
      {"FILE.TXT",
       [](PayloadWriter& w) {
         w.file("FILE.TXT", 0, 0, test::bytes_of("new"));
       }},
      {"KEPT.TXT",
       [](PayloadWriter& w) {
         w.mode(RecordKind::KeepExisting);
         w.file("KEPT.TXT", 0, 0, test::bytes_of("new"));
         w.mode(RecordKind::Overwrite);
       }},
      {"TOUCH.TXT",
       [](PayloadWriter& w) {
         uint16_t date, time;
         pack_stamp({2011, 1, 2, 3, 4, 6}, &date, &time);
         w.touch("TOUCH.TXT", date, time);
       }},
      {"DELETE.TXT", [](PayloadWriter& w) { w.remove("DELETE.TXT"); }},
      {"LINK.TXT", [](PayloadWriter& w) { w.link("LINK.TXT", "FILE.TXT"); }},
  };
  TempDir outside;
  TempDir dir;
  InstallerImage image = windows_image();
  for (const auto& record : records) {
    std::filesystem::path precious = outside / record.name;
    test::write_file(precious, "precious");
    make_hidden(precious);
    chmod(precious.c_str(), 0444);
    std::filesystem::create_hard_link(precious, dir / record.name);
    record.add(image.writer());
  }
  image.save(dir / kInstaller, true);
  long long before = test::modification_time(outside / "TOUCH.TXT");
  PtySession session(test::wine_options(dir, kInstaller));
  int status = session.wait_for_exit();
  for (const auto& record : records) {
    std::filesystem::path precious = outside / record.name;
    EXPECT_EQ("precious", test::read_file(precious)) << record.name;
    EXPECT_TRUE(is_hidden(precious)) << record.name;
    EXPECT_TRUE(is_read_only(precious)) << record.name;
  }
  EXPECT_EQ(before, test::modification_time(outside / "TOUCH.TXT"));
  // Wine takes no delete that ignores read-only, so the file with other
  // names cannot be replaced: the File and Link records fail by name, and
  // so does the run. (The Delete's name stays, as a Delete that fails
  // does.)
  EXPECT_EQ(1, WEXITSTATUS(status));
  expect_failed_files(session, {"FILE.TXT", "LINK.TXT"});
  EXPECT_EQ("precious", test::read_file(dir / "FILE.TXT"));
}

// Wine shows a Unix symbolic link to a directory as a reparse point by its
// name (one to a file it shows as the file), but opens what the link leads
// to, so that it can neither remove nor replace the link: links to
// directories outside, planted where records name them, are never followed,
// even on the way to a name; the files meant for them fail.
TEST(WindowsEndToEndTest, LinksToDirectoriesAreNeverFollowed) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir outside;
  TempDir dir;
  for (const char* name : {"LDIR", "SUB", "LEFT", "GONE"}) {
    std::filesystem::create_directory(outside / name);
    std::filesystem::create_directory_symlink(outside / name, dir / name);
  }
  test::write_file(outside / "LDIR" / "SECRET.TXT", "secret");
  InstallerImage image = windows_image();
  PayloadWriter& w = image.writer();
  w.remove("LDIR\\SECRET.TXT");
  w.remove_directory("LEFT");
  w.remove("GONE");
  w.directory("SUB");
  w.file("IN.TXT", 0, 0, test::bytes_of("in"));
  w.directory("LDIR\\NEW");
  w.file("LOST.TXT", 0, 0, test::bytes_of("lost"));
  image.save(dir / kInstaller, true);
  std::string outside_before = test::tree_text(outside.path());

  PtySession session(test::wine_options(dir, kInstaller));
  int status = session.wait_for_exit();
  EXPECT_EQ(outside_before, test::tree_text(outside.path()));
  EXPECT_EQ(1, WEXITSTATUS(status));
  expect_failed_files(session, {"IN.TXT", "LOST.TXT"});
  for (const char* name : {"LDIR", "SUB", "LEFT", "GONE"})
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
}

TEST(WindowsEndToEndTest, ExtensionRecordsGiveLongNamesAndExactTimes) {
  VELK_SKIP_WITHOUT_WINE();
  const std::string folder = "Donn\xC3\xA9" "es";         // Données
  const std::string sub = folder + "/\xC3\xA9t\xC3\xA9 2024";  // été 2024
  const std::string name = "a rather long file name, \xE2\x80\x94 ok.txt";
  constexpr int64_t k1950 = -631152000;   // 1950-01-01 00:00:00 UTC
  constexpr int64_t k2200 = 7258118401;   // 2200-01-01 00:00:01 UTC
  TempDir dir;
  InstallerImage image = windows_image();
  PayloadWriter& w = image.writer();
  w.package_text(RecordKind::Description, "Tiny wiki");
  w.package_text(RecordKind::StartName, "wiki");
  w.long_name(folder);
  w.directory("DONNES~1");
  w.long_name(sub);
  w.directory("DONNES~1\\ET2024~1");
  w.long_name(name);
  w.exact_time(k1950);
  w.permissions(0755);  // no such bits on Windows: nothing happens
  w.file("ARATHE~1.TXT", 0, 0, test::bytes_of("old times"));
  w.long_name("future.txt");
  w.exact_time(k2200);
  w.file("FUTURE.TXT", 0, 0, test::bytes_of("new times"));
  // A name POSIX holds and Windows cannot: a '\\' would separate there.
  w.long_name("back\\slash.txt");
  w.file("BACKSL~1.TXT", 0, 0, test::bytes_of("no"));
  image.save(dir / kInstaller, true);

  PtyOptions options = test::wine_options(dir, kInstaller);
  options.environment["TZ"] = "UTC0";
  PtySession session(options);
  int status = session.wait_for_exit();
  EXPECT_EQ(1, WEXITSTATUS(status)) << session.screen_text();
  expect_failed_files(session, {"back\\slash.txt"});
  std::filesystem::path in = dir / folder / "\xC3\xA9t\xC3\xA9 2024";
  EXPECT_EQ("old times", test::read_file(in / name));
  EXPECT_EQ(k1950, test::modification_time(in / name));
  EXPECT_EQ("new times", test::read_file(in / "future.txt"));
  EXPECT_EQ(k2200, test::modification_time(in / "future.txt"));
  EXPECT_FALSE(std::filesystem::exists(in / "back\\slash.txt"));
  EXPECT_FALSE(std::filesystem::exists(in / "BACKSL~1.TXT"));
}

// An update under Windows: the files it expects are compared through the
// Windows file calls, an empty directory the release dropped is removed,
// and where a file was changed nothing happens at all.
TEST(WindowsEndToEndTest, AnUpdateRunsOnlyWhereItsReleaseIsInstalled) {
  VELK_SKIP_WITHOUT_WINE();
  const std::string program = "release 1\r\n";
  const std::string gone = "dropped in release 2\r\n";
  for (bool changed : {false, true}) {
    TempDir dir;
    std::filesystem::create_directories(dir / "BIN");
    std::filesystem::create_directories(dir / "OLD");
    test::write_file(dir / "BIN" / "PROG.EXE",
                     changed ? "release 1 with my fix\r\n" : program);
    test::write_file(dir / "GONE.TXT", gone);
    InstallerImage image = windows_image();
    image.writer().expectation(Expected::Replaced, program.size(),
                               xxh64(program.data(), program.size()),
                               "BIN/PROG.EXE");
    image.writer().expectation(Expected::Deleted, gone.size(),
                               xxh64(gone.data(), gone.size()), "GONE.TXT");
    image.writer().remove("GONE.TXT");
    image.writer().remove_directory("OLD");
    image.writer().directory("BIN");
    image.writer().file("PROG.EXE", 0, 0, test::bytes_of("release 2\r\n"));
    image.save(dir / kInstaller, true);

    int status = run_on_terminal(dir);
    if (changed) {
      EXPECT_EQ(2, status);
      EXPECT_EQ("release 1 with my fix\r\n",
                test::read_file(dir / "BIN" / "PROG.EXE"));
      EXPECT_TRUE(std::filesystem::exists(dir / "GONE.TXT"));
      EXPECT_TRUE(std::filesystem::exists(dir / "OLD"));
      EXPECT_TRUE(std::filesystem::exists(dir / kInstaller));
    } else {
      EXPECT_EQ(0, status);
      EXPECT_EQ("release 2\r\n", test::read_file(dir / "BIN" / "PROG.EXE"));
      EXPECT_FALSE(std::filesystem::exists(dir / "GONE.TXT"));
      EXPECT_FALSE(std::filesystem::exists(dir / "OLD"));
    }
  }
}

// Only the installer's own run marker takes a run up: the Windows stub
// reads markers through its own calls. A marker an update left stands in a
// fresh directory, and the full installer still installs as fresh; the
// update's own marker takes its interrupted run up, whose Delete finds
// the file gone (fine) or a directory in its place (a failed file).
TEST(WindowsEndToEndTest, OnlyItsOwnMarkerTakesARunUp) {
  VELK_SKIP_WITHOUT_WINE();
  {
    TempDir dir;
    test::write_file(dir / ".velk-run-update", "");
    InstallerImage image = windows_image();
    image.writer().directory(".");
    image.writer().mode(RecordKind::KeepExisting);
    image.writer().file("SETTINGS.CFG", 0, 0, test::bytes_of("defaults"));
    image.save(dir / kInstaller, true);
    test::DetachedResult result = test::run_under_wine(dir, kInstaller);
    EXPECT_EQ(0, WEXITSTATUS(result.status)) << result.err;
    EXPECT_NE(std::string::npos,
              result.err.find("velk-install: .velk-run-update here is not "
                              "this installer's: nothing is taken up from "
                              "it."))
        << result.err;
    EXPECT_EQ("defaults", test::read_file(dir / "SETTINGS.CFG"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".velk-run-update"));
  }
  const std::string gone = "dropped in release 2\r\n";
  for (bool directory_there : {false, true}) {
    TempDir dir;
    test::write_file(dir / "CONFIG.DAT", "installed");
    if (directory_there) std::filesystem::create_directories(dir / "GONE.TXT");
    InstallerImage image = windows_image();
    image.writer().expectation(Expected::Deleted, gone.size(),
                               xxh64(gone.data(), gone.size()), "GONE.TXT");
    image.writer().remove("GONE.TXT");
    image.writer().directory(".");
    image.writer().file("NEW.TXT", 0, 0, test::bytes_of("new"));
    test::write_file(dir / ".velk-run-update",
                     test::run_marker_of(image.finish()));
    image.save(dir / kInstaller, true);
    test::DetachedResult result = test::run_under_wine(dir, kInstaller);
    EXPECT_EQ(directory_there ? 1 : 0, WEXITSTATUS(result.status))
        << result.out << result.err;
    EXPECT_EQ("new", test::read_file(dir / "NEW.TXT"));
    if (directory_there) {
      EXPECT_NE(std::string::npos, result.out.find("\r\n  GONE.TXT"))
          << result.out;
    }
  }
}

// The first installer's commands start another installer, and itself
// again, in the directory where it is at work: both are refused.
TEST(WindowsEndToEndTest, ASecondInstallerStartedMeanwhileIsRefused) {
  VELK_SKIP_WITHOUT_WINE();
  TempDir dir;
  InstallerImage first = windows_image();
  first.writer().directory(".");
  first.writer().execute("SETUP2.EXE");
  first.writer().execute(kInstaller);
  first.writer().file("FIRST.TXT", 0, 0, test::bytes_of("first"));
  first.save(dir / kInstaller, true);
  InstallerImage second = windows_image();
  second.writer().directory(".");
  second.writer().file("SECOND.TXT", 0, 0, test::bytes_of("second"));
  second.save(dir / "SETUP2.EXE", true);
  test::DetachedResult result = test::run_under_wine(dir, kInstaller);
  EXPECT_EQ(0, WEXITSTATUS(result.status)) << result.err;
  size_t refusals = 0;
  for (size_t at = 0; (at = result.err.find("another installer is at work "
                                            "in this directory",
                                            at)) != std::string::npos;
       ++at)
    ++refusals;
  EXPECT_EQ(2u, refusals) << result.err;
  EXPECT_EQ("first", test::read_file(dir / "FIRST.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "SECOND.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "SETUP2.EXE"));
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// A block of a codec the stub does not carry is refused before anything is
// written: the small stub carries none, the deflate stub no zstd.
TEST(WindowsEndToEndTest, BlocksOfACodecTheStubDoesNotCarryAreRefused) {
  VELK_SKIP_WITHOUT_WINE_DEFLATE();
  test::Bytes content = test::block_content([](PayloadWriter& w) {
    w.directory(".");
    w.file("README.TXT", 0, 0, test::prose(20000));
  });
  struct Case {
    const char* what;
    std::vector<unsigned char> stub;
    Codec codec;
  };
  const Case cases[] = {
      {"the small stub, deflate", test::windows_stub_bytes(), Codec::Deflate},
      {"the small stub, zstd", test::windows_stub_bytes(), Codec::Zstd},
      {"the deflate stub, zstd", test::windows_deflate_stub_bytes(),
       Codec::Zstd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    InstallerImage image{c.stub};
    test::raw_block(image.writer(), test::compressed(c.codec, content),
                    content.size(), c.codec);
    image.writer().seal();
    image.save(dir / kInstaller, true);
    test::DetachedResult result = test::run_under_wine(dir, kInstaller);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(2, WEXITSTATUS(result.status));
    EXPECT_NE(std::string::npos,
              result.err.find(std::string("its members are compressed with ") +
                              codec_name(static_cast<uint8_t>(c.codec)) +
                              ", which this program cannot decode"))
        << result.err;
    EXPECT_EQ(std::set<std::string>{kInstaller}, names_in(dir.path()));
  }
}

// A byte changed in each part of a compressed Windows installer: the
// deflate stub finds it before it writes a file, names it, and never ends
// in success.
TEST(WindowsEndToEndTest, DamagedDeflateInstallersNeverEndInSuccess) {
  VELK_SKIP_WITHOUT_WINE_DEFLATE();
  const test::Bytes blob = test::prose(700, 3);
  InstallerImage good{test::windows_deflate_stub_bytes()};
  EXPECT_EQ(BlockResult::Written,
            write_block(good.writer(), "VELK0001.BLK", 0x21, 0,
                        Compression{Codec::Deflate, kDefaultLevel},
                        [](PayloadWriter& w) {
                          w.directory("DOCS");
                          w.file("README.TXT", 0x21, 0, test::prose(60000));
                          w.file("TOOL.TXT", 0x21, 0, test::prose(5000, 2));
                          w.directory(".");
                          return true;
                        }));
  test::checked_member(good.writer(), "BLOB.DAT", blob);
  good.writer().seal();
  const std::vector<unsigned char> bytes = good.finish();
  size_t stub = test::windows_deflate_stub_bytes().size();
  // The block's Codec, its File record, its stream; then the member's
  // Codec, File record and data, the Seal and the trailer.
  size_t stream = stub + 2 * kRecordSize;
  size_t stream_end =
      bytes.size() - kTrailerSize - 3 * kRecordSize - blob.size();
  struct Damage {
    const char* what;
    size_t at;
    int status;
    const char* named;  // in what the installer says
  };
  const Damage damages[] = {
      {"the block's File record", stub + kRecordSize + 5, 2, "solid block"},
      {"the block's Codec record", stub + 20, 2, "Codec"},
      {"the stream", stream + (stream_end - stream) / 2, 2,
       "(File \"README.TXT\")"},
      // What it decodes to is sound: the block is what is damaged.
      {"the stream's Adler-32", stream_end - 2, 2,
       "(solid block \"VELK0001.BLK\"): its compressed bytes do not match"},
      {"the stored member", bytes.size() - kTrailerSize - kRecordSize - 300,
       2, "(File \"BLOB.DAT\"): its bytes do not match their check"},
      {"the trailer", bytes.size() - 2, 2, "trailer"},
      {"the Seal", bytes.size() - kTrailerSize - kRecordSize + 22, 2, "Seal"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    std::vector<unsigned char> damaged = bytes;
    damaged[d.at] ^= 0x04;
    test::write_bytes(dir / kInstaller, damaged);
    test::DetachedResult result = test::run_under_wine(dir, kInstaller);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(d.status, WEXITSTATUS(result.status));
    EXPECT_NE(std::string::npos, (result.out + result.err).find(d.named))
        << result.out << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir / kInstaller));
    if (d.status == 2) {
      EXPECT_EQ(std::set<std::string>{kInstaller}, names_in(dir.path()));
    }
  }
  // Undamaged, it installs.
  TempDir dir;
  test::write_bytes(dir / kInstaller, bytes);
  test::DetachedResult result = test::run_under_wine(dir, kInstaller);
  EXPECT_EQ(0, WEXITSTATUS(result.status)) << result.err;
  EXPECT_EQ(test::prose(60000),
            test::bytes_of(test::read_file(dir / "DOCS" / "README.TXT")));
  EXPECT_EQ(blob, test::bytes_of(test::read_file(dir / "BLOB.DAT")));
}

// Damage that both Windows stubs find before they write a file, though a
// member stands before it: a stored member that does not match its check
// (in the small stub too), and a zlib stream whose header shows it is no
// stream the decoder takes, its stored bytes matching their check.
TEST(WindowsEndToEndTest, DamageIsFoundBeforeTheFirstWrite) {
  VELK_SKIP_WITHOUT_WINE_DEFLATE();
  test::Bytes content = test::block_content([](PayloadWriter& w) {
    w.directory(".");
    w.file("README.TXT", 0, 0, test::prose(20000));
  });
  test::Bytes stream = test::deflate_stream(content);
  const test::Bytes first = test::prose(700, 5);
  struct Case {
    const char* what;
    std::vector<unsigned char> stub;
    test::Bytes stream;  // none: a second member instead, damaged
    const char* named;
  };
  const Case cases[] = {
      {"a stored member, small stub", test::windows_stub_bytes(), {},
       "(File \"LAST.TXT\"): its bytes do not match their check"},
      {"a stored member, deflate stub", test::windows_deflate_stub_bytes(), {},
       "(File \"LAST.TXT\"): its bytes do not match their check"},
      {"a window of 64 KiB", test::windows_deflate_stub_bytes(),
       test::zlib_header_changed(stream, 0x88, stream[1]),
       "it needs more memory than an installer decodes with"},
      {"a preset dictionary", test::windows_deflate_stub_bytes(),
       test::zlib_header_changed(stream, stream[0], stream[1] | 0x20),
       "its compressed data is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    InstallerImage image{c.stub};
    test::checked_member(image.writer(), "FIRST.TXT", first);
    if (c.stream.empty())
      test::checked_member(image.writer(), "LAST.TXT", test::prose(900, 6));
    else
      test::raw_block(image.writer(), c.stream, content.size(),
                      Codec::Deflate);
    image.writer().seal();
    std::vector<unsigned char> bytes = image.finish();
    if (c.stream.empty())
      bytes[bytes.size() - kTrailerSize - kRecordSize - 450] ^= 0x04;
    test::write_bytes(dir / kInstaller, bytes);
    test::DetachedResult result = test::run_under_wine(dir, kInstaller);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(2, WEXITSTATUS(result.status));
    EXPECT_NE(std::string::npos, result.err.find(c.named)) << result.err;
    EXPECT_EQ(std::set<std::string>{kInstaller}, names_in(dir.path()));
    EXPECT_EQ(bytes, test::bytes_of(test::read_file(dir / kInstaller)));
  }
}

}  // namespace
}  // namespace velk
