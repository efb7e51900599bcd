// Programs the installer starts, and the program it is itself.
#pragma once

#include <stddef.h>

namespace velk {

class Processes {
 public:
  // Turns a payload's command line (code page 437) into this system's
  // text. Returns false when it does not fit `out`.
  virtual bool command_from_payload(const char* line, char* out,
                                    size_t capacity) = 0;
  // Runs a command line of this system's text through its command
  // interpreter with the installer's console and environment, and waits for
  // it. Returns its exit code, or -1 when the interpreter could not be
  // started.
  virtual int run_command(const char* command_line) = 0;

 protected:
  ~Processes() = default;
};

// The full path of the running program file as the system names it, with
// `argument_zero` as the fallback. Returns false when it does not fit `out`.
bool own_executable_path(const char* argument_zero, char* out,
                         size_t capacity);

}  // namespace velk
