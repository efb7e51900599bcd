// The package that the tests of interrupted runs install: the reproduction
// of a re-run that reported success over a broken tree, with a member of
// many chunks in the KeepExisting section and files before and after it.
#pragma once

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "payload/writer.h"
#include "platform/packed_stamp.h"
#include "tests/support/test_files.h"

namespace velk::test {

// OW D:. F:README.TXT KE F:CONFIG.DAT F:USERS.DAT D:DATA F:DATA.DAT
// OW D:. F:PROG.EXE T:STAMP.TXT DEL:OLD.TMP
inline void write_interrupted_package(PayloadWriter& w, size_t config_size) {
  uint16_t date, time;
  pack_stamp({2024, 5, 1, 9, 30, 0}, &date, &time);
  w.mode(RecordKind::Overwrite);
  w.directory(".");
  w.file("README.TXT", date, time, bytes_of("read me\n"));
  w.mode(RecordKind::KeepExisting);
  w.file("CONFIG.DAT", date, time, pattern(config_size, 7));
  w.file("USERS.DAT", date, time, pattern(3000, 8));
  w.directory("DATA");
  w.file("DATA.DAT", date, time, pattern(20000, 9));
  w.mode(RecordKind::Overwrite);
  w.directory(".");
  w.file("PROG.EXE", date, time, pattern(30000, 10));
  w.touch("STAMP.TXT", date, time);
  w.remove("OLD.TMP");
}

// What stands in the directory before an update: an earlier installation
// whose settings the update must keep.
inline std::vector<std::pair<std::string, std::string>> installed_before() {
  return {{"CONFIG.DAT", "the user's settings"},
          {"USERS.DAT", "the user's users"},
          {"README.TXT", "an old read-me"},
          {"OLD.TMP", "left over"}};
}

}  // namespace velk::test
