// velk-pack: builds velk installers, and lists, verifies and extracts them.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/file_io.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = velk::pack::run_velk_pack(args, std::cout, std::cerr,
                                         ::isatty(STDERR_FILENO) == 1);
  // A listing that never arrived is a failure, whatever the command did.
  velk::pack::Status written = velk::pack::finish_standard_output();
  if (written) return status;
  std::cerr << "velk-pack: " << written.error() << '\n';
  return status == velk::pack::kExitOk ? velk::pack::kExitFailed : status;
}
