// velk-pack: builds velk installers, and lists, verifies and extracts them.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return velk::pack::run_velk_pack(args, std::cout, std::cerr,
                                   ::isatty(STDERR_FILENO) == 1);
}
