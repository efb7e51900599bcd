// Commands run through the command interpreter that COMSPEC names, with
// "/c" and the command line, on the installer's console.
#pragma once

#include "platform/processes.h"
#include "platform/win32/win32_console.h"

namespace velk {

class Win32Processes final : public Processes {
 public:
  // The console is shared with the command as it is: Windows keeps no
  // echo or terminal modes for the installer to lend.
  explicit Win32Processes(Win32Console* console = nullptr) { (void)console; }

  bool command_from_payload(const char* line, char* out,
                            size_t capacity) override;
  int run_command(const char* command_line) override;
};

// Windows has no SIGPIPE: a write to a closed pipe fails with an error,
// which the writes report. Nothing to do.
inline void ignore_broken_pipe_signal() {}

}  // namespace velk
