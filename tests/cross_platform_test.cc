// One table of payloads, each installed by the Linux stub and by the
// Windows stub (under Wine) on the same kind of terminal: they must leave
// the same trees, screens and exit statuses. Each payload goes in stored
// and compressed, as velk-pack builds for each system: zstd behind the
// Linux decoder stub, deflate behind the Windows one. What differs by
// design (the hidden attribute, cmd.exe in place of sh, names Windows
// cannot hold) is tested in windows_end_to_end_test.cc and written down in
// docs/windows.md.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "payload/block_writer.h"
#include "payload/format.h"
#include "platform/packed_stamp.h"
#include "screen/screen.h"
#include "tests/support/block_image.h"
#include "tests/support/e2e.h"
#include "tests/support/memory_console.h"
#include "tests/support/wine.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::PtyOptions;
using test::PtySession;
using test::kSummerTimeZone;
using test::TempDir;

// Both stubs are run under the same name; only the bytes before the
// payload differ.
const char kInstaller[] = "SETUP.EXE";

enum class System { Posix, Windows };

const char* name_of(System system) {
  return system == System::Posix ? "Linux" : "Windows";
}

// How the payload is kept: its records as they are, or in one solid block
// of the system's codec with the Seal after it.
enum class Packing { Stored, Compressed };

const char* name_of(Packing packing) {
  return packing == Packing::Stored ? "Stored" : "Compressed";
}

void PrintTo(Packing packing, std::ostream* out) { *out << name_of(packing); }

// What a run left behind.
struct Outcome {
  int status = -1;
  std::vector<std::string> rows;
  ScreenPos cursor{0, 0};
  bool cursor_visible = false;
  // Relative path ('/' between parts) to what is there: "<dir>", the
  // installer, or a file's bytes, " [read-only]" and the stamp when it has
  // one from a record.
  std::map<std::string, std::string> tree;
};

struct Case {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  std::function<void(PayloadWriter&)> records;
  int status;
  std::map<std::string, std::string> tree;
};

// gtest names a case by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

uint16_t g_date[2], g_time[2];
// 14 July 2003 09:30:40 and 2 January 2011 03:04:06, local time.
const long long kSummer =
    test::local_epoch(kSummerTimeZone, 2003, 7, 14, 9, 30, 40);
const long long kWinter =
    test::local_epoch(kSummerTimeZone, 2011, 1, 2, 3, 4, 6);

void make_stamps() {
  pack_stamp({2003, 7, 14, 9, 30, 40}, &g_date[0], &g_time[0]);
  pack_stamp({2011, 1, 2, 3, 4, 6}, &g_date[1], &g_time[1]);
}

std::string stamped(const std::string& bytes, long long when) {
  return bytes + " @" + std::to_string(when);
}

std::string describe_file(const std::filesystem::path& path) {
  if (path.filename() == kInstaller) return "<installer>";
  std::string text = test::read_file(path);
  std::filesystem::path installer = path.parent_path() / kInstaller;
  if (path.filename().string().starts_with(".velk-run-") &&
      std::filesystem::exists(installer)) {
    std::string bytes = test::read_file(installer);
    if (text == test::run_marker_of({bytes.begin(), bytes.end()}))
      return "<the installer's run marker>";
  }
  struct stat info;
  stat(path.c_str(), &info);
  if ((info.st_mode & S_IWUSR) == 0) text += " [read-only]";
  // Files a record did not date carry the time of the run.
  if (info.st_mtim.tv_sec < 1500000000)
    text += " @" + std::to_string(info.st_mtim.tv_sec);
  return text;
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? "<dir>" : describe_file(entry.path());
  }
  return tree;
}

PtyOptions options_for(System system, const TempDir& dir, int rows) {
  PtyOptions options;
  if (system == System::Windows) {
    options = test::wine_options(dir, kInstaller);
  } else {
    options.program = (dir / kInstaller).string();
    options.directory = dir.path().string();
  }
  options.rows = rows;
  options.environment["TZ"] = kSummerTimeZone;
  return options;
}

std::vector<unsigned char> stub_for(System system,
                                    Packing packing = Packing::Stored) {
  if (packing == Packing::Compressed)
    return system == System::Posix ? test::decoder_stub_bytes()
                                   : test::windows_deflate_stub_bytes();
  return system == System::Posix ? test::stub_bytes()
                                 : test::windows_stub_bytes();
}

// The codec velk-pack compresses with for each system.
Codec codec_of(System system) {
  return system == System::Posix ? Codec::Zstd : Codec::Deflate;
}

// An installer of `records` behind the system's stub, packed as asked: a
// compressed one is a block whatever it saves.
InstallerImage image_of(System system, Packing packing,
                        const std::function<void(PayloadWriter&)>& records) {
  InstallerImage image{stub_for(system, packing)};
  if (packing == Packing::Stored) {
    records(image.writer());
    return image;
  }
  BlockContent content = [&](PayloadWriter& writer) {
    records(writer);
    return true;
  };
  BlockPlan plan;
  EXPECT_TRUE(plan_block(codec_of(system), content, &plan));
  EXPECT_EQ(BlockResult::Written,
            write_planned_block(image.writer(), "VELK0001.BLK", 0x21, 0,
                                Compression{codec_of(system), kDefaultLevel},
                                plan, content));
  image.writer().seal();
  return image;
}

Outcome install(System system, Packing packing, const Case& c, int rows) {
  TempDir dir;
  c.prepare(dir);
  InstallerImage image = image_of(system, packing, c.records);
  image.save(dir / kInstaller, true);
  PtySession session(options_for(system, dir, rows));
  Outcome outcome;
  int status = session.wait_for_exit();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (int row = 1; row <= rows; ++row)
    outcome.rows.push_back(session.row(row));
  outcome.cursor = session.cursor();
  outcome.cursor_visible = session.cursor_visible();
  // Windows deletes its running file a moment after the run (see
  // platform/win32/win32_own_file.cc).
  EXPECT_TRUE(test::wait_for_renamed_installer_to_go(dir.path()));
  outcome.tree = tree_of(dir.path());
  return outcome;
}

void nothing(const TempDir&) {}

const Case kCases[] = {
    {"FreshInstall",
     nothing,
     [](PayloadWriter& w) {
       w.mode(RecordKind::Overwrite);
       w.directory(".");
       w.file("README.TXT", g_date[0], g_time[0], test::bytes_of("read me\n"));
       w.file("BIG.DAT", 0, 0, test::pattern(3 * 12574 + 7));
       w.directory("DOCS");
       w.file("MANUAL.TXT", g_date[1], g_time[1], test::bytes_of("manual"));
       w.directory(".");
       w.file("CAF\x90.TXT", 0, 0, test::bytes_of("caf\xC3\xA9"));
       w.touch("NEWS.TXT", g_date[1], g_time[1]);
     },
     0,
     {{"README.TXT", stamped("read me\n", kSummer)},
      {"BIG.DAT", std::string(reinterpret_cast<const char*>(
                                  test::pattern(3 * 12574 + 7).data()),
                              3 * 12574 + 7)},
      {"DOCS", "<dir>"},
      {"DOCS/MANUAL.TXT", stamped("manual", kWinter)},
      {"CAF\u00C9.TXT", "caf\u00E9"},
      {"NEWS.TXT", stamped("", kWinter)}}},
    {"UpdateKeepsWhatItProtects",
     [](const TempDir& dir) {
       test::write_file(dir / "CONFIG.DAT", "settings");
       test::write_file(dir / "USER.CFG", "mine");
     },
     [](PayloadWriter& w) {
       w.mode(RecordKind::KeepExisting);
       w.file("USER.CFG", 0, 0, test::bytes_of("theirs"));
       w.file("CONFIG.DAT", 0, 0, test::bytes_of("defaults"));
       w.directory("EXTRA");
       w.file("SKIPPED.TXT", 0, 0, test::bytes_of("skipped"));
       w.mode(RecordKind::Overwrite);
       w.file("FRESH.TXT", g_date[0], g_time[0], test::bytes_of("fresh"));
     },
     0,
     {{"CONFIG.DAT", "settings"},
      {"USER.CFG", "mine"},
      {"FRESH.TXT", stamped("fresh", kSummer)}}},
    {"KeepExistingFillsWhatIsMissingOrEmpty",
     [](const TempDir& dir) {
       test::write_file(dir / "KEEP.TXT", "kept");
       test::write_file(dir / "EMPTY.TXT", "");
     },
     [](PayloadWriter& w) {
       w.mode(RecordKind::KeepExisting);
       w.file("KEEP.TXT", 0, 0, test::bytes_of("new"));
       w.file("EMPTY.TXT", 0, 0, test::bytes_of("filled"));
       w.file("MISSING.TXT", 0, 0, test::bytes_of("new"));
     },
     0,
     {{"KEEP.TXT", "kept"}, {"EMPTY.TXT", "filled"}, {"MISSING.TXT", "new"}}},
    {"ReadOnlyFilesAreReplacedAndDeleted",
     [](const TempDir& dir) {
       test::write_file(dir / "RO.TXT", "old");
       test::write_file(dir / "GONE.TXT", "gone");
       chmod((dir / "RO.TXT").c_str(), 0444);
       chmod((dir / "GONE.TXT").c_str(), 0444);
     },
     [](PayloadWriter& w) {
       w.file("RO.TXT", 0, 0, test::bytes_of("new"));
       w.remove("GONE.TXT");
     },
     0,
     {{"RO.TXT", "new"}}},
    {"CommandRunsInTheInstallDirectory",
     nothing,
     [](PayloadWriter& w) {
       w.execute("mkdir MADE");
       w.file("AFTER.TXT", 0, 0, test::bytes_of("after"));
     },
     0,
     {{"MADE", "<dir>"}, {"AFTER.TXT", "after"}}},
    {"FileThatCannotBeWrittenKeepsTheInstaller",
     [](const TempDir& dir) {
       std::filesystem::create_directory(dir / "BUSY");
     },
     [](PayloadWriter& w) {
       w.file("BUSY", 0, 0, test::bytes_of("x"));
       w.file("OK.TXT", 0, 0, test::bytes_of("ok"));
     },
     1,
     // The run marker stays, so that the run again decides as this one did.
     {{"BUSY", "<dir>"},
      {"OK.TXT", "ok"},
      {kInstaller, "<installer>"},
      {".velk-run-fresh", "<the installer's run marker>"}}},
};

class CrossPlatformTest
    : public testing::TestWithParam<std::tuple<Case, int, Packing>> {};

TEST_P(CrossPlatformTest, BothSystemsLeaveTheSameTreeScreenAndStatus) {
  auto [c, rows, packing] = GetParam();
  if (packing == Packing::Compressed)
    VELK_SKIP_WITHOUT_WINE_DEFLATE();
  else
    VELK_SKIP_WITHOUT_WINE();
  make_stamps();
  Outcome outcomes[2];
  for (System system : {System::Posix, System::Windows}) {
    SCOPED_TRACE(name_of(system));
    Outcome& outcome = outcomes[static_cast<int>(system)];
    outcome = install(system, packing, c, rows);
    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(c.tree, outcome.tree);
    std::string message = c.status == 0 ? "Installation complete. Type VELK"
                                        : "Installation incomplete:";
    EXPECT_EQ(0u, outcome.rows[kCompletionRow - 1].find(message))
        << outcome.rows[kCompletionRow - 1];
    EXPECT_EQ((ScreenPos{1, 24}), outcome.cursor);
    EXPECT_TRUE(outcome.cursor_visible);
  }
  const Outcome& linux = outcomes[0];
  const Outcome& windows = outcomes[1];
  for (int row = 0; row < rows; ++row)
    EXPECT_EQ(linux.rows[row], windows.rows[row]) << "row " << row + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, CrossPlatformTest,
    testing::Combine(testing::ValuesIn(kCases), testing::Values(25, 24),
                     testing::Values(Packing::Stored, Packing::Compressed)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_80x" +
             std::to_string(std::get<1>(info.param)) + "_" +
             name_of(std::get<2>(info.param));
    });

// Each system holds its installer at a command, its own way: the layout on
// the screen meanwhile is the same but for the command's name.
struct HeldCommand {
  const char* script_name;
  const char* script;
  const char* command;
};

const HeldCommand kHeld[] = {
    {"W.SH", test::kWaitScript, "sh W.SH"},
    {"W.CMD",
     "@echo off\r\necho.>HERE\r\n:wait\r\nif not exist GO goto wait\r\n",
     "W.CMD"},
};

class LayoutTest : public testing::TestWithParam<int> {};

TEST_P(LayoutTest, LayoutWhileACommandRunsIsTheSameButForTheCommand) {
  VELK_SKIP_WITHOUT_WINE();
  int rows = GetParam();
  std::vector<std::string> screens[2];
  for (System system : {System::Posix, System::Windows}) {
    SCOPED_TRACE(name_of(system));
    const HeldCommand& held = kHeld[static_cast<int>(system)];
    TempDir dir;
    InstallerImage image{stub_for(system)};
    auto& w = image.writer();
    w.directory(".");
    w.file("BIG.DAT", 0, 0, test::pattern(3 * 12574 + 7));
    w.file(held.script_name, 0, 0, test::bytes_of(held.script));
    w.execute(held.command);
    w.remove(held.script_name);
    image.save(dir / kInstaller, true);
    PtySession session(options_for(system, dir, rows));
    ASSERT_TRUE(test::wait_for_command(session, dir)) << session.screen_text();
    session.settle(std::chrono::milliseconds(300));
    for (int row = 1; row <= rows; ++row)
      screens[static_cast<int>(system)].push_back(session.row(row));
    EXPECT_FALSE(session.cursor_visible());
    // On a shorter terminal a blank row is left out, and the status line
    // is on its last row.
    EXPECT_EQ(0u, session.row(std::min(rows, kStatusRow))
                      .find(std::string("Executing: ") + held.command));
    test::write_file(dir / "GO", "");
    EXPECT_EQ(0, WEXITSTATUS(session.wait_for_exit()));
  }
  for (int row = 1; row < std::min(rows, kStatusRow); ++row)
    EXPECT_EQ(screens[0][row - 1], screens[1][row - 1]) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest, testing::Values(25, 24),
                         [](const auto& info) {
                           return "80x" + std::to_string(info.param);
                         });

TEST(CrossPlatformTest, DamagedInstallerIsRefusedAlike) {
  VELK_SKIP_WITHOUT_WINE();
  for (System system : {System::Posix, System::Windows}) {
    SCOPED_TRACE(name_of(system));
    TempDir dir;
    InstallerImage image{stub_for(system)};
    image.writer().file("README.TXT", 0, 0, test::bytes_of("read me"));
    std::vector<unsigned char> bytes = image.finish();
    bytes.resize(bytes.size() - 10);
    bytes.insert(bytes.end(), bytes.end() - 4, bytes.end());
    test::write_bytes(dir / kInstaller, bytes);
    chmod((dir / kInstaller).c_str(), 0755);
    PtySession session(options_for(system, dir, 25));
    EXPECT_EQ(2, WEXITSTATUS(session.wait_for_exit()));
    EXPECT_EQ(0u, session.row(1).find("velk-install: this installer is "
                                      "damaged ("))
        << session.screen_text();
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_EQ((std::map<std::string, std::string>{{kInstaller, "<installer>"}}),
              tree_of(dir.path()));
  }
}

// A byte changed in a block's compressed data: each system's stub, with
// its own codec, refuses the installer before it writes anything and names
// the member that cannot be decoded.
TEST(CrossPlatformTest, DamagedBlockIsRefusedAlike) {
  VELK_SKIP_WITHOUT_WINE_DEFLATE();
  for (System system : {System::Posix, System::Windows}) {
    SCOPED_TRACE(name_of(system));
    TempDir dir;
    size_t stub = stub_for(system, Packing::Compressed).size();
    InstallerImage image =
        image_of(system, Packing::Compressed, [](PayloadWriter& w) {
          w.directory(".");
          w.file("SMALL.TXT", 0, 0, test::bytes_of("small"));
          // Long enough for zstd to make several blocks of its own, so
          // that what comes before the damage decodes.
          w.file("README.TXT", 0, 0, test::prose(400000));
        });
    std::vector<unsigned char> bytes = image.finish();
    // Three quarters into the compressed data: README.TXT's part of it.
    size_t data = stub + 2 * kRecordSize;
    size_t data_end = bytes.size() - kTrailerSize - kRecordSize;
    bytes[data + (data_end - data) * 3 / 4] ^= 0x10;
    test::write_bytes(dir / kInstaller, bytes);
    chmod((dir / kInstaller).c_str(), 0755);
    PtySession session(options_for(system, dir, 25));
    EXPECT_EQ(2, WEXITSTATUS(session.wait_for_exit()));
    std::string row = session.row(1);
    EXPECT_EQ(0u, row.find("velk-install: this installer is damaged (record "))
        << session.screen_text();
    EXPECT_NE(std::string::npos,
              (row + session.row(2)).find("(File \"README.TXT\")"))
        << session.screen_text();
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_EQ((std::map<std::string, std::string>{{kInstaller, "<installer>"}}),
              tree_of(dir.path()));
  }
}

}  // namespace
}  // namespace velk
