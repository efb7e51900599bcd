// Commands run through /bin/sh -c, as a POSIX payload names them.
#pragma once

#include "platform/processes.h"

namespace velk {

class PosixProcesses final : public Processes {
 public:
  int run_command(const char* command_line) override;
};

// A closed standard output must not end the installer by SIGPIPE once its
// work is done: its own writes report the broken pipe instead. The commands
// it starts get the default back.
void ignore_broken_pipe_signal();

}  // namespace velk
