// The structure check of installer bytes held in memory, and what it says.
#pragma once

#include <string>
#include <vector>

#include "payload/bytes_source.h"
#include "payload/check.h"

namespace velk::test {

inline PayloadCheck check_bytes(const std::vector<unsigned char>& bytes) {
  BytesSource source(bytes);
  return check_payload(source);
}

inline std::string describe(const PayloadCheck& check) {
  char line[300];
  describe_damage(check, line, sizeof line);
  return line;
}

}  // namespace velk::test
