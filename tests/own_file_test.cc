// The installer finds its own file for certain, or stops: started through
// PATH without /proc, through the dynamic loader, or in a way that leaves
// no name to trust. At the end it deletes that file and no other.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "payload/format.h"
#include "tests/support/e2e.h"
#include "tests/support/program_run.h"

extern char** environ;

namespace velk {
namespace {

using test::InstallerImage;
using test::ProgramResult;
using test::ProgramRun;
using test::TempDir;
namespace fs = std::filesystem;

// An installer that writes NAME holding "NAME".
void save_installer_writing(const fs::path& path, const std::string& name) {
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().file(name, 0x21, 0, test::bytes_of(name));
  image.save(path, true);
}

// The program interpreter the installer names, or "" for a static build.
std::string dynamic_loader() {
  std::string stub = test::read_file(VELK_INSTALL_PATH);
  Elf64_Ehdr header;
  if (stub.size() < sizeof header) return "";
  memcpy(&header, stub.data(), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    memcpy(&program, stub.data() + header.e_phoff + i * sizeof program,
           sizeof program);
    if (program.p_type == PT_INTERP)
      return std::string(stub.data() + program.p_offset,
                         strnlen(stub.data() + program.p_offset,
                                 program.p_filesz));
  }
  return "";
}

// In a mount namespace of the child's own, /proc covered by an empty tmpfs.
bool hide_proc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") == 0;
}

TEST(OwnFileTest, AMemberNamedLikeTheInstallerStaysAtTheEnd) {
  // DEL:SETUP F:SETUP F:OTHER: the installer removes its own name, then a
  // member takes it; the finish must not delete the member.
  TempDir dir;
  InstallerImage image{test::stub_bytes()};
  image.writer().directory(".");
  image.writer().remove("SETUP");
  image.writer().file("SETUP", 0x21, 0, test::bytes_of("the member"));
  image.writer().file("OTHER", 0x21, 0, test::bytes_of("other"));
  image.save(dir / "SETUP", true);

  ProgramResult result = test::run_setup(dir.path());
  EXPECT_TRUE(test::exited_with(result, 0)) << result.status;
  EXPECT_EQ("the member", test::read_file(dir / "SETUP"));
  EXPECT_EQ("other", test::read_file(dir / "OTHER"));
}

TEST(OwnFileTest, StartedThroughTheDynamicLoaderItInstallsItself) {
  std::string loader = dynamic_loader();
  if (loader.empty()) GTEST_SKIP() << "the installer is linked statically";
  TempDir dir;
  // A copy of the loader: whatever goes wrong, the system's stays.
  fs::copy_file(loader, dir / "ld.so");
  std::string loader_bytes = test::read_file(dir / "ld.so");
  save_installer_writing(dir / "SETUP", "A.TXT");

  ProgramRun run;
  run.arguments = {(dir / "ld.so").string(), "./SETUP"};
  run.directory = dir.path().string();
  ProgramResult result = test::run_program(run);
  EXPECT_TRUE(test::exited_with(result, 0)) << result.status << " " << result.err;
  EXPECT_EQ("A.TXT", test::read_file(dir / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir / "SETUP"));
  EXPECT_TRUE(loader_bytes == test::read_file(dir / "ld.so"))
      << "the loader changed";
}

// Two installers of the same name: the one in PATH, which the user starts,
// and another where the user stands, which argument zero would name.
class TwoInstallersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "a sanitized installer cannot run without /proc";
#endif
    save_installer_writing(dir / "SETUP", "DECOY.TXT");
    decoy = test::read_file(dir / "SETUP");
    save_installer_writing(bin / "SETUP", "REAL.TXT");
    run.directory = dir.path().string();
  }

  ProgramResult run_without_proc() {
    ProgramResult result = test::run_program(run);
    if (test::exited_with(result, 125)) skipped = true;
    return result;
  }

  void expect_other_untouched() {
    EXPECT_FALSE(fs::exists(dir / "DECOY.TXT"));
    EXPECT_TRUE(decoy == test::read_file(dir / "SETUP"))
        << "the other installer changed";
  }

  TempDir dir;
  TempDir bin;
  std::string decoy;
  ProgramRun run;
  bool skipped = false;
};

TEST_F(TwoInstallersTest, WithoutProcTheOneFoundThroughPathIsTheOneRun) {
  run.arguments = {"SETUP"};
  run.environment["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  run.in_child = hide_proc;
  ProgramResult result = run_without_proc();
  if (skipped) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_TRUE(test::exited_with(result, 0)) << result.status;
  EXPECT_EQ("REAL.TXT", test::read_file(dir / "REAL.TXT"));
  EXPECT_FALSE(fs::exists(bin / "SETUP"));
  expect_other_untouched();
}

TEST_F(TwoInstallersTest, WithNoNameToTrustItStopsAsForAnUnreadableFile) {
  // Started from a descriptor with /proc hidden, the installer has no path
  // that leads to its file.
  std::string real = (bin / "SETUP").string();
  run.arguments = {"unused"};
  run.in_child = [real] {
    if (!hide_proc()) return false;
    int fd = open(real.c_str(), O_RDONLY);
    char name[] = "SETUP";
    char* arguments[] = {name, nullptr};
    fexecve(fd, arguments, environ);
    _exit(127);
  };
  ProgramResult result = run_without_proc();
  if (skipped) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_TRUE(test::exited_with(result, 255)) << result.status;
  EXPECT_EQ("", result.out);
  EXPECT_FALSE(fs::exists(dir / "REAL.TXT"));
  EXPECT_TRUE(fs::exists(bin / "SETUP"));
  expect_other_untouched();
}

}  // namespace
}  // namespace velk
