// A process runner that notes the commands it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace velk::test {

class RecordingProcesses final : public Processes {
 public:
  // When `real` is given the commands are also run by it.
  explicit RecordingProcesses(Processes* real = nullptr) : real_(real) {}
  int run_command(const char* command_line) override;

  std::vector<std::string> commands;
  // Runs while the command would: a test can look at the screen then.
  std::function<void()> during_command;

 private:
  Processes* real_;
};

}  // namespace velk::test
