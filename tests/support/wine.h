// Running the Windows stub under Wine. The build finds wine64 and names the
// prefix: one for the whole test run, made ready by the WinePrefix fixture
// (tests/wine_prefix.sh), which also keeps its wineserver running so that
// no test waits for one to start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"

namespace velk::test {

// Why the tests that run the Windows stub cannot run here, or empty when
// they can: the build found no MinGW-w64 or no wine64.
std::string windows_tests_unavailable();
// The same for the Windows stub that decodes deflate, which also needs
// MinGW-w64's zlib.
std::string windows_deflate_tests_unavailable();

// The bytes of the Windows stub velk-pack carries.
std::vector<unsigned char> windows_stub_bytes();
// The bytes of the Windows stub that decodes deflate.
std::vector<unsigned char> windows_deflate_stub_bytes();

// Options to run `dir`/`installer` under Wine on a terminal, with `dir` as
// its directory.
PtyOptions wine_options(const TempDir& dir, const std::string& installer);

// Runs `dir`/`installer` under Wine with no terminal.
DetachedResult run_under_wine(const TempDir& dir, const std::string& installer);

// The path Windows programs under Wine see for `path`.
std::string windows_path(const std::filesystem::path& path);

// Waits, up to a few seconds, until no file in `dir` has a name that
// starts with velk-install-: the installer's own file after the run that
// renamed it aside for deletion. True when there is none left.
bool wait_for_renamed_installer_to_go(const std::filesystem::path& dir);

}  // namespace velk::test

// Skips the test, saying why, where the Windows stub cannot be run.
#define VELK_SKIP_WITHOUT_WINE()                                    \
  do {                                                              \
    std::string reason = ::velk::test::windows_tests_unavailable(); \
    if (!reason.empty()) GTEST_SKIP() << reason;                    \
  } while (false)

// Skips the test where the Windows stub that decodes deflate cannot run.
#define VELK_SKIP_WITHOUT_WINE_DEFLATE()                                    \
  do {                                                                      \
    std::string reason = ::velk::test::windows_deflate_tests_unavailable(); \
    if (!reason.empty()) GTEST_SKIP() << reason;                            \
  } while (false)
