/*
 * Tells whether the Windows tests can run here, and starts installers under the Wine binary that
 * the build names. The paths come from macros that default to empty, and windows_tests_unavailable
 * reads an empty path as "not built" or "not found". wine_options and run_under_wine both set the
 * Wine environment in this process first, so the child started from it inherits that environment.
 */
#include "tests/support/wine.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#ifndef VELK_WINE_PATH
#define VELK_WINE_PATH ""
#endif
#ifndef VELK_WINDOWS_STUB_PATH
#define VELK_WINDOWS_STUB_PATH ""
#endif
#ifndef VELK_WINDOWS_DEFLATE_STUB_PATH
#define VELK_WINDOWS_DEFLATE_STUB_PATH ""
#endif
#ifndef VELK_WINE_PREFIX
#define VELK_WINE_PREFIX ""
#endif

namespace velk::test {
namespace {

// Every Wine program of the run uses the fixture's prefix, quietly; the
// children inherit it.
void use_wine_prefix() {
  // The overwrite flag 1 replaces any value the test run started with.
  setenv("WINEPREFIX", VELK_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
}

}  // namespace

// Checks the stub, then the wine binary, then the prefix's velk-ready file, and returns the first
// reason it finds.
std::string windows_tests_unavailable() {
  if (std::string(VELK_WINDOWS_STUB_PATH).empty())
    return "skipped: no Windows stub was built (MinGW-w64 missing; "
           "'make deps' as root installs g++-mingw-w64-x86-64-posix)";
  if (std::string(VELK_WINE_PATH).empty() ||
      !std::filesystem::exists(VELK_WINE_PATH))
    return "skipped: wine not found, the Windows stub cannot run here "
           "('make deps' as root installs Debian's wine64 and wine)";
  if (!std::filesystem::exists(std::filesystem::path(VELK_WINE_PREFIX) /
                               "velk-ready"))
    return "skipped: no Wine prefix; run through ctest, whose WinePrefix "
           "fixture makes it";
  return "";
}

std::string windows_deflate_tests_unavailable() {
  std::string reason = windows_tests_unavailable();
  // The deflate stub is checked only once the base checks pass, so a missing wine is reported
  // ahead of a missing deflate stub.
  if (reason.empty() && std::string(VELK_WINDOWS_DEFLATE_STUB_PATH).empty())
    return "skipped: no Windows deflate stub was built (MinGW-w64's zlib "
           "missing; 'make deps' as root installs libz-mingw-w64-dev)";
  return reason;
}

std::vector<unsigned char> windows_stub_bytes() {
  return bytes_of(read_file(VELK_WINDOWS_STUB_PATH));
}

std::vector<unsigned char> windows_deflate_stub_bytes() {
  return bytes_of(read_file(VELK_WINDOWS_DEFLATE_STUB_PATH));
}

PtyOptions wine_options(const TempDir& dir, const std::string& installer) {
  use_wine_prefix();
  PtyOptions options;
  options.program = VELK_WINE_PATH;
  options.arguments = {installer};
  options.directory = dir.path().string();
  return options;
}

DetachedResult run_under_wine(const TempDir& dir,
                              const std::string& installer) {
  use_wine_prefix();
  return run_detached(VELK_WINE_PATH, dir.path().string(), {}, {installer});
}

std::string windows_path(const std::filesystem::path& path) {
  std::string windows = "Z:" + path.string();
  // For example, /tmp/d/A.TXT becomes Z:\tmp\d\A.TXT.
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

bool wait_for_renamed_installer_to_go(const std::filesystem::path& dir) {
  auto renamed_left = [&dir] {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().rfind("velk-install-", 0) == 0)
        return true;
    return false;
  };
  // 250 tries, 20 ms apart, give about five seconds. The check after the loop catches a removal
  // during the final sleep.
  for (int tries = 0; tries < 250; ++tries) {
    if (!renamed_left()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !renamed_left();
}

}  // namespace velk::test
