#include "tests/support/recording.h"

#include "platform/posix/posix_names.h"

namespace velk::test {

bool RecordingProcesses::command_from_payload(const char* line, char* out,
                                              size_t capacity) {
  return native_text_from_payload(line, out, capacity);
}

int RecordingProcesses::run_command(const char* command_line) {
  commands.push_back(command_line);
  if (during_command) during_command();
  return real_ != nullptr ? real_->run_command(command_line) : 0;
}

}  // namespace velk::test
