// Commands run through the command interpreter that COMSPEC names, with
// "/c" and the command line, on the installer's console.
#pragma once

#include "platform/processes.h"

namespace velk {

class Win32Processes final : public Processes {
 public:
  int run_command(const char* command_line) override;
};

}  // namespace velk
