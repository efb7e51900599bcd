#include "tests/support/e2e.h"

namespace velk::test {

std::vector<unsigned char> stub_bytes() {
  return bytes_of(read_file(VELK_INSTALL_PATH));
}

bool wait_for_command(PtySession& session, const TempDir& dir) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (std::filesystem::exists(dir / "HERE")) {
      session.settle();
      return true;
    }
    session.settle(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace velk::test
