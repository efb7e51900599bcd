// Commands run through /bin/sh -c, as a POSIX payload names them.
#pragma once

#include "platform/processes.h"

namespace velk {

class PosixProcesses final : public Processes {
 public:
  bool command_from_payload(const char* line, char* out,
                            size_t capacity) override;
  int run_command(const char* command_line) override;
};

}  // namespace velk
