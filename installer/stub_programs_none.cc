/*
 * For stubs whose program is never signed: the reader returned is null.
 */
#include "installer/stub_programs.h"

namespace velk {

SignedProgramReader stub_signed_program_reader() { return nullptr; }

}  // namespace velk
