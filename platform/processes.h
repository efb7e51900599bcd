// Programs the installer starts, and the program it is itself.
#pragma once

#include <stddef.h>

namespace velk {

class Processes {
 public:
  // Runs a command line through the system's command interpreter with the
  // installer's console and environment, and waits for it. Returns its exit
  // code, or -1 when the interpreter could not be started.
  virtual int run_command(const char* command_line) = 0;

 protected:
  ~Processes() = default;
};

// The path of the running program file, checked to be that very program.
// Returns false when it cannot be found for certain (or does not fit `out`):
// the installer then stops as for an unreadable own file.
bool own_executable_path(char* out, size_t capacity);

}  // namespace velk
