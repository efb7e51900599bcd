// Finding and reading the records of an installer file.
#pragma once

#include <stdint.h>

#include "payload/format.h"
#include "payload/source.h"

namespace velk {

// Reads the trailer of a file of `length` bytes into `first_record`: the
// offset of the first record. False when it cannot be read.
bool locate_payload(PayloadSource& source, int64_t length,
                    uint32_t* first_record);

// Reads the record at `offset`. False when fewer than 26 bytes arrive.
bool read_record(PayloadSource& source, int64_t offset,
                 InstallRecord* record);

}  // namespace velk
