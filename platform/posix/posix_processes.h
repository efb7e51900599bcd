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

}  // namespace velk
