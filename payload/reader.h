// Finding and reading the records of the installer's own file.
#pragma once

#include <stdint.h>

#include "payload/format.h"
#include "platform/file_system.h"

namespace velk {

// Reads the trailer and leaves the read position on the first record.
// Returns the trailer's offset; the trailer read itself is not examined.
uint32_t locate_payload(FileSystem& files, FileHandle archive);

// Reads the record at the current position. False when fewer than 26 bytes
// arrive, which is how the walk meets the trailer and ends.
bool read_record(FileSystem& files, FileHandle archive, InstallRecord* record);

}  // namespace velk
