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
  // Code page 437 becomes UTF-8, as on POSIX.
  bool command_from_payload(const char* line, char* out,
                            size_t capacity) override;
  int run_command(const char* command_line) override;

  std::vector<std::string> commands;
  // Runs while the command would: a test can look at the screen then.
  std::function<void()> during_command;

 private:
  Processes* real_;
};

}  // namespace velk::test
