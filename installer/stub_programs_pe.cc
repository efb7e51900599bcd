/*
 * For Windows stubs, which may be signed: hands back the PE reader read_signed_program.
 */
#include "installer/stub_programs.h"

namespace velk {

SignedProgramReader stub_signed_program_reader() { return read_signed_program; }

}  // namespace velk
