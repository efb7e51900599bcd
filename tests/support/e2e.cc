/*
 * Supplies end-to-end tests with the built stubs' bytes, terminal options for running dir/SETUP,
 * and an installer whose Execute record pauses in kWaitScript. While it is paused, a test can act
 * on a run in progress once wait_for_command has seen the marker.
 */
#include "tests/support/e2e.h"

namespace velk::test {

std::vector<unsigned char> stub_bytes() {
  return bytes_of(read_file(VELK_INSTALL_PATH));
}

std::vector<unsigned char> decoder_stub_bytes() {
  return bytes_of(read_file(VELK_DECODER_STUB_PATH));
}

PtyOptions setup_options(const TempDir& dir) {
  PtyOptions options;
  options.program = (dir / "SETUP").string();
  options.directory = dir.path().string();
  return options;
}

void save_installer_held_at_a_command(const TempDir& dir) {
  InstallerImage image{stub_bytes()};
  image.writer().directory(".");
  image.writer().file("W.SH", 0, 0, bytes_of(kWaitScript));
  image.writer().execute("sh W.SH");
  image.writer().file("LATER.TXT", 0, 0, bytes_of("later"));
  image.save(dir / "SETUP", true);
}

bool wait_for_command(PtySession& session, const TempDir& dir,
                      const std::string& marker) {
  // Checks up to 1000 times, giving settle 20 ms between checks; false means the marker never
  // appeared.
  for (int tries = 0; tries < 1000; ++tries) {
    if (std::filesystem::exists(dir / marker)) {
      session.settle();
      return true;
    }
    session.settle(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace velk::test
