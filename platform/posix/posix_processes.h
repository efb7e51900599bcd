// Commands run through /bin/sh -c, as a POSIX payload names them.
#pragma once

#include "platform/posix/posix_console.h"
#include "platform/processes.h"

namespace velk {

class PosixProcesses final : public Processes {
 public:
  // `terminal`, when given, is lent to each command while it runs.
  explicit PosixProcesses(PosixConsole* terminal = nullptr)
      : terminal_(terminal) {}

  int run_command(const char* command_line) override;

 private:
  int spawn_and_wait(char* line);

  PosixConsole* terminal_;
};

// A closed standard output must not end the installer by SIGPIPE once its
// work is done: its own writes report the broken pipe instead. The commands
// it starts get the default back.
void ignore_broken_pipe_signal();

}  // namespace velk
