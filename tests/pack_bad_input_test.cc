// velk-pack given what it must not read or replace: directories, devices,
// FIFOs and endless files as SCRIPT or --stub, outputs that are not regular
// files or that are the build's own inputs, an output it cannot write to,
// and a build ended by a signal. A refusal is a message that names the
// path, status 1 and nothing changed; nothing hangs or reads without end,
// and a signal leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "tests/support/block_image.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/signed_image.h"
#include "tests/support/test_files.h"
#include "tools/replacing_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A program that outlives this is taken to hang.
constexpr unsigned kSecondsAllowed = 20;

struct ProgramRun {
  int status;  // as waitpid gives it
  std::string err;
};

// Runs velk-pack in `dir` with `args`, its standard output sent to
// `out_path`. An alarm ends it if it hangs and, unless the sanitizers need
// the address space, a limit of `memory` bytes if it reads without end.
ProgramRun run_program(const fs::path& dir, std::vector<std::string> args,
                       const char* out_path = "/dev/null",
                       rlim_t memory_limit = rlim_t{1} << 30) {
  fs::path err_path = dir / ".stderr";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
#ifndef __SANITIZE_ADDRESS__
    struct rlimit memory = {memory_limit, memory_limit};
    setrlimit(RLIMIT_AS, &memory);
#endif
    alarm(kSecondsAllowed);
    if (!freopen(out_path, "w", stdout) ||
        !freopen(err_path.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv{const_cast<char*>(VELK_PACK_PATH)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(VELK_PACK_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string err = test::read_file(err_path);
  fs::remove(err_path);
  return {status, err};
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return std::string("killed by ") + strsignal(WTERMSIG(status));
}

// What a directory holds, FIFOs and devices included, as far as a change
// would show: type, mode, size, identity, times and a regular file's bytes.
struct EntryState {
  mode_t mode;
  off_t size;
  ino_t inode;
  dev_t device;  // what a device node stands for
  long long modified_ns;
  std::string contents;
  bool operator==(const EntryState&) const = default;
};

using DirState = std::map<std::string, EntryState>;

DirState state_of(const fs::path& dir) {
  DirState state;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat info;
    lstat(entry.path().c_str(), &info);
    std::string name = entry.path().filename().string();
    state[name] = {info.st_mode,
                   info.st_size,
                   info.st_ino,
                   info.st_rdev,
                   info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                   S_ISREG(info.st_mode) ? test::read_file(entry.path()) : ""};
  }
  return state;
}

std::string names_in(const DirState& state) {
  std::string names;
  for (const auto& [name, entry] : state) names += name + " ";
  return names;
}

std::string names_in(const fs::path& dir) {
  std::set<std::string> sorted;
  for (const auto& entry : fs::directory_iterator(dir))
    sorted.insert(entry.path().filename().string());
  std::string names;
  for (const std::string& name : sorted) names += name + " ";
  return names;
}

// A directory to build in: a script (and a hard link to it), its file, a
// stub, an installer from an earlier build, and things that are not regular
// files. Only root may make
// a device node, so "null" (the same device as /dev/null) may be missing.
class BuildDir {
 public:
  BuildDir() {
    test::write_file(dir_ / "a.txt", "a");
    test::write_file(dir_ / "good.vpk", "Directory .\nFile a.txt\n");
    fs::create_hard_link(dir_ / "good.vpk", dir_ / "link.vpk");
    test::write_file(dir_ / "stub", "STUB");
    test::Bytes signed_stub = test::pe_program();
    test::sign_like_authenticode(signed_stub);
    test::write_bytes(dir_ / "signed-stub.exe", signed_stub);
    test::write_file(dir_ / "old-setup", "the old installer");
    test::set_modified(dir_ / "old-setup", 1000000000);
    fs::create_directory(dir_ / "dir");
    mkfifo((dir_ / "fifo").c_str(), 0644);
    fs::create_symlink("old-setup", dir_ / "link");
    has_device_ =
        mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }

  const fs::path& path() const { return dir_.path(); }
  bool has_device() const { return has_device_; }

 private:
  TempDir dir_;
  bool has_device_ = false;
};

struct BadInput {
  const char* name;
  std::vector<std::string> args;  // run in a BuildDir
  const char* message;            // what follows "velk-pack: "
};

const BadInput kBadInputs[] = {
    {"ScriptIsADirectory",
     {"build", "dir", "-o", "old-setup"},
     "dir: cannot read the script: it is a directory, not a regular file"},
    {"ScriptIsADevice",
     {"build", "/dev/null", "-o", "old-setup"},
     "/dev/null: cannot read the script: it is a character device, not a "
     "regular file"},
    {"ScriptIsEndless",
     {"build", "/dev/zero", "-o", "old-setup"},
     "/dev/zero: cannot read the script: it is a character device, not a "
     "regular file"},
    {"ScriptIsAFifo",
     {"build", "fifo", "-o", "old-setup"},
     "fifo: cannot read the script: it is a FIFO, not a regular file"},
    {"StubIsADirectory",
     {"build", "good.vpk", "-o", "old-setup", "--stub", "dir"},
     "dir: cannot read the stub: it is a directory, not a regular file"},
    {"StubIsADevice",
     {"build", "good.vpk", "-o", "old-setup", "--stub", "/dev/null"},
     "/dev/null: cannot read the stub: it is a character device, not a "
     "regular file"},
    {"StubIsEndless",
     {"build", "good.vpk", "-o", "old-setup", "--stub", "/dev/zero"},
     "/dev/zero: cannot read the stub: it is a character device, not a "
     "regular file"},
    {"StubIsAFifo",
     {"build", "good.vpk", "-o", "old-setup", "--stub", "fifo"},
     "fifo: cannot read the stub: it is a FIFO, not a regular file"},
    // A signature belongs after the payload it covers.
    {"StubIsSigned",
     {"build", "good.vpk", "-o", "old-setup", "--stub", "signed-stub.exe"},
     "signed-stub.exe: the stub is signed; sign the installer once it is "
     "built, not its stub"},
    {"TreeIsAFifo",
     {"build", "--from", "fifo", "-o", "old-setup"},
     "fifo: cannot read the directory: Not a directory"},
    {"InstallerIsAFifo",
     {"list", "fifo"},
     "fifo: cannot read the installer: it is a FIFO, not a regular file"},
    {"OutputIsADevice",
     {"build", "good.vpk", "-o", "null"},
     "null: cannot replace it: it is a character device, not a regular "
     "file"},
    {"OutputIsAFifo",
     {"build", "good.vpk", "-o", "fifo"},
     "fifo: cannot replace it: it is a FIFO, not a regular file"},
    {"OutputIsADirectory",
     {"build", "good.vpk", "-o", "dir"},
     "dir: cannot replace it: it is a directory, not a regular file"},
    {"OutputIsASymbolicLink",
     {"build", "good.vpk", "-o", "link"},
     "link: cannot replace it: it is a symbolic link, not a regular file"},
    // What the build reads is never what it writes, whatever path leads
    // there.
    {"OutputIsTheScript",
     {"build", "good.vpk", "-o", "good.vpk"},
     "good.vpk: -o names the script good.vpk; write the installer to another "
     "file"},
    {"OutputIsTheScriptByAnotherPath",
     {"build", "good.vpk", "-o", "dir/../good.vpk"},
     "dir/../good.vpk: -o names the script good.vpk; write the installer to "
     "another file"},
    {"OutputIsTheScriptThroughAHardLink",
     {"build", "good.vpk", "-o", "link.vpk"},
     "link.vpk: -o names the script good.vpk; write the installer to another "
     "file"},
    {"OutputIsTheStub",
     {"build", "good.vpk", "-o", "stub", "--stub", "stub"},
     "stub: -o names the stub stub; write the installer to another file"},
    {"OutputIsASource",
     {"build", "good.vpk", "-o", "./a.txt"},
     "good.vpk:2: -o ./a.txt names this File record's source; write the "
     "installer to another file"},
};

void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, IsRefusedByNameAndChangesNothing) {
  BuildDir dir;
  if (!dir.has_device() && GetParam().args.back() == "null")
    GTEST_SKIP() << "making a device node needs root";
  DirState before = state_of(dir.path());

  ProgramRun run = run_program(dir.path(), GetParam().args);

  EXPECT_EQ("exit 1", describe_status(run.status));
  EXPECT_EQ(std::string("velk-pack: ") + GetParam().message + "\n", run.err);
  DirState after = state_of(dir.path());
  EXPECT_TRUE(before == after) << "before: " << names_in(before)
                               << "\nafter: " << names_in(after);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.name; });

TEST(PackInputTest, ScriptLargerThanAnyPackageNeedsIsRefusedUnread) {
  BuildDir dir;
  test::write_file(dir.path() / "huge.vpk", "");
  fs::resize_file(dir.path() / "huge.vpk", (64 << 20) + 1);  // no room taken

  ProgramRun run =
      run_program(dir.path(), {"build", "huge.vpk", "-o", "old-setup"});

  EXPECT_EQ("exit 1", describe_status(run.status));
  EXPECT_EQ(
      "velk-pack: huge.vpk: cannot read the script: it is larger than the "
      "67108864 bytes allowed\n",
      run.err);
  EXPECT_EQ("the old installer", test::read_file(dir.path() / "old-setup"));
}

// An installer of a million records and a few kilobytes: one zstd block of
// Overwrite records, and of Touch records whose name leads out of the
// directory, which extract refuses one by one.
void save_installer_of_many_records(const fs::path& path) {
  constexpr size_t kEach = 500000;
  test::Bytes content = test::block_content([](PayloadWriter& writer) {
    for (size_t i = 0; i < kEach; ++i) writer.mode(RecordKind::Overwrite);
    for (size_t i = 0; i < kEach; ++i) writer.touch("..", 0x21, 0);
  });
  test::InstallerImage image;
  test::raw_block(image.writer(), test::zstd_frame(content), content.size());
  image.writer().seal();
  image.save(path);
}

// list, verify and extract keep nothing of each record: whatever the
// installer's record count, they run in the same memory. Each record kept
// takes hundreds of bytes, so a million would not fit in the limit.
TEST(PackMemoryTest, ListVerifyAndExtractRunInBoundedMemoryWhateverTheRecords) {
  TempDir dir;
  save_installer_of_many_records(dir / "setup");
  constexpr rlim_t kLimit = rlim_t{160} << 20;
  EXPECT_EQ("exit 0", describe_status(run_program(dir.path(), {"list", "setup"},
                                                  "/dev/null", kLimit)
                                          .status));
  ProgramRun verified =
      run_program(dir.path(), {"verify", "setup"}, "/dev/null", kLimit);
  EXPECT_EQ("exit 0", describe_status(verified.status)) << verified.err;
  // Extract names the first hundred records it refuses, and counts the
  // others.
  ProgramRun extracted = run_program(dir.path(), {"extract", "setup", "out"},
                                     "/dev/null", kLimit);
  EXPECT_EQ("exit 1", describe_status(extracted.status));
  EXPECT_NE(std::string::npos,
            extracted.err.find("\nvelk-pack: and 499900 more records not "
                               "carried out\n"))
      << extracted.err.substr(0, 400);
  EXPECT_EQ(101, std::count(extracted.err.begin(), extracted.err.end(), '\n'));
}

TEST(PackOutputTest, ListAndExtractFailWhenTheirOutputCannotBeWritten) {
  BuildDir dir;
  ASSERT_EQ("exit 0",
            describe_status(
                run_program(dir.path(), {"build", "good.vpk", "-o", "setup"})
                    .status));
  const std::vector<std::string> commands[] = {{"list", "setup"},
                                               {"extract", "setup", "out"}};
  for (const std::vector<std::string>& args : commands) {
    ProgramRun run = run_program(dir.path(), args, "/dev/full");

    EXPECT_EQ("exit 1", describe_status(run.status)) << args[0];
    EXPECT_EQ(
        "velk-pack: standard output: cannot write: No space left on device\n",
        run.err)
        << args[0];
  }
}

// Whether a hidden temporary file of the build stands in `dir`.
bool holds_temporary(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".setup.")) return true;
  return false;
}

TEST(PackSignalTest, InterruptedBuildLeavesNoTemporaryFile) {
  TempDir dir;
  // A large member that takes no room: the build is still copying it when
  // the signal comes.
  test::write_file(dir / "big.dat", "");
  fs::resize_file(dir / "big.dat", 1u << 30);
  test::write_file(dir / "big.vpk", "File big.dat\n");
  std::string before = names_in(dir.path());
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    // A shell starts background jobs with SIGINT ignored; this one must
    // meet it as a user's interrupt key would.
    signal(SIGINT, SIG_DFL);
    execl(VELK_PACK_PATH, VELK_PACK_PATH, "build", "big.vpk", "-o", "setup",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!holds_temporary(dir.path()) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);

  EXPECT_EQ(std::string("killed by ") + strsignal(SIGINT),
            describe_status(status));
  EXPECT_EQ(before, names_in(dir.path()));
}

class SignalTest : public ::testing::TestWithParam<int> {};

// In a child, so that the signal ends only the child.
TEST_P(SignalTest, RemovesTheTemporaryFileAndEndsAsTheSignalWould) {
  TempDir dir;
  test::write_file(dir / "setup", "the old installer");
  pid_t child = fork();
  if (child == 0) {
    pack::Result<pack::ReplacingFile> out =
        pack::ReplacingFile::create(dir / "setup");
    if (!out || !out->write(test::bytes_of("half")) || !out->flush())
      _exit(2);
    kill(getpid(), GetParam());
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);

  EXPECT_EQ(std::string("killed by ") + strsignal(GetParam()),
            describe_status(status));
  EXPECT_EQ(1, test::entries_in(dir.path()));
  EXPECT_EQ("the old installer", test::read_file(dir / "setup"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

TEST(PackSignalTest, OutputLeavesTheSignalActionsAsItFoundThem) {
  TempDir dir;
  struct sigaction before, after;
  sigaction(SIGTERM, nullptr, &before);
  {
    pack::Result<pack::ReplacingFile> out =
        pack::ReplacingFile::create(dir / "setup");
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->commit(0755).ok());
  }
  sigaction(SIGTERM, nullptr, &after);

  EXPECT_EQ(before.sa_handler, after.sa_handler);
  EXPECT_TRUE(fs::exists(dir / "setup"));
}

}  // namespace
}  // namespace velk
