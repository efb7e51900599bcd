/*
 * Notes each command line, runs the test's hook, then forwards it or returns 0.
 */
#include "tests/support/recording.h"

namespace velk::test {

int RecordingProcesses::run_command(const char* command_line) {
  commands.push_back(command_line);
  if (during_command) during_command();
  return real_ != nullptr ? real_->run_command(command_line) : 0;
}

}  // namespace velk::test
