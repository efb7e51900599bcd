// What this stub reads of the program in front of its payload. A Windows
// program may be signed, which puts the signature after the payload: the
// Windows stubs link stub_programs_pe.cc, whose PE reader finds it. A Linux
// program never is: the Linux stubs link stub_programs_none.cc, and carry
// no PE reader.
#pragma once

#include "payload/check.h"

namespace velk {

SignedProgramReader stub_signed_program_reader();

}  // namespace velk
