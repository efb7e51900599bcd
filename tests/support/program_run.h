// Runs a program with no terminal, with the means of the tests that end or
// starve it: a time limit, a standard output nobody reads, a step taken in
// the child before the program starts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velk::test {

struct ProgramRun {
  // arguments[0] is the program, looked up in PATH when it has no '/'.
  std::vector<std::string> arguments;
  std::string directory;  // the child's current directory
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_closed = false;
  // Set for the child on top of the inherited environment.
  std::map<std::string, std::string> environment;
  // Runs in the child just before the program starts; false ends the child
  // with status 125.
  std::function<bool()> in_child;
  // Then the program (with its whole process group) is killed.
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
  // When set, the program is killed with SIGKILL this long after its start.
  std::chrono::microseconds kill_after{0};
};

struct ProgramResult {
  int status = 0;  // as waitpid gives it
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProgramResult run_program(const ProgramRun& run);

// Whether the program ended by exiting with `status`.
bool exited_with(const ProgramResult& result, int status);

// Runs `dir`/SETUP in `dir` with no terminal.
ProgramResult run_setup(const std::filesystem::path& dir);

// A user without privileges: this process's own when it is not root's,
// else nobody. Empty when there is none.
struct User {
  uid_t uid;
  gid_t gid;
};
std::optional<User> unprivileged_user();
// Makes `run` start its program as `user`: as root, the child gives up its
// privileges first.
void run_as(ProgramRun* run, User user);

// Whether `program` is found in PATH.
bool have_program(const std::string& program);

// Why the installer cannot run under strace here ("" when it can), for a
// test to skip with.
std::string why_no_strace();

}  // namespace velk::test

// Skips the test where the installer cannot run under strace: strace is
// missing, or the installer is a sanitized one, whose leak checker cannot
// run under it.
#define VELK_SKIP_WITHOUT_STRACE()                                \
  do {                                                            \
    if (std::string why = ::velk::test::why_no_strace(); !why.empty()) \
      GTEST_SKIP() << why;                                        \
  } while (false)
