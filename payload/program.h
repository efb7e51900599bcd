// The program in front of the payload, as far as the payload's readers
// need it: where a signed Windows program's signature lies, and the check
// that a sealed installer keeps of the program's bytes.
//
// Signing a Windows program (Authenticode: signtool, osslsigncode) appends
// a certificate table to the file, after zero bytes that align it to 8, and
// writes the table's offset and size into the certificate table's entry
// among the data directories of the PE header, and the image's checksum
// into the optional header. The payload then no longer ends the file: it
// ends before the padding. Everything here reads through a PayloadSource and
// makes no system call of its own. docs/format.md lays out the bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/source.h"

namespace velk {

// The bytes of the PE headers that signing rewrites. Zeros where the
// program is not a PE program.
struct ProgramLayout {
  bool pe = false;
  uint32_t checksum_at = 0;  // the optional header's CheckSum, 4 bytes
  uint32_t certificates_entry_at = 0;  // the table's offset and size, 8 bytes
  uint32_t table_at = 0;  // what the entry says: both 0 when unsigned
  uint32_t table_size = 0;
  // Where the bytes of the program's sections end; velk-pack's stubs are
  // their sections and nothing more, so a payload starts right there.
  uint32_t image_end = 0;

  bool is_signed() const { return table_at != 0 || table_size != 0; }
};

// How much of the file's start holds the headers of the programs read
// here: the DOS header, the PE header and the section table.
inline constexpr size_t kProgramHeadersSize = 4096;

// Parses the headers in `head`, the first `size` bytes of the file (the
// file's first kProgramHeadersSize bytes, or all of a shorter file). False
// when they are not a PE program's whose headers lie whole in them (an ELF
// program's, say): then there is nothing signed to look for.
bool parse_program_layout(const unsigned char* head, size_t size,
                          ProgramLayout* layout);
// The same, read from the start of `source`.
bool read_program_layout(PayloadSource& source, ProgramLayout* layout);

// What is wrong with a signed program's certificate table.
enum class SignatureFault : uint8_t {
  None,
  Empty,      // the entry gives no offset or no size
  BadSize,    // not a whole number of 8-byte units, as certificates fill it
  PastEnd,    // it runs past the file's end: the file was cut short
  NotAtEnd,   // it ends before the file does
  InProgram,  // it starts inside the program's own bytes
  NoPayload,  // no trailer right before it points at the program's end
  Padding,    // the bytes that align it are not zero
};

// Where the payload of a file of `length` bytes ends: the file's end when
// the program is not signed, else the offset of the certificate table less
// the zero bytes that signing put before it. `payload_end` is set only when
// the fault is None.
SignatureFault find_payload_end(PayloadSource& source, int64_t length,
                                const ProgramLayout& layout,
                                int64_t* payload_end);

// What is wrong, in words that follow "the installer's signature table".
const char* signature_fault_text(SignatureFault fault);

// The program's check: the low 32 bits of XXH64 over the `first_record`
// bytes in front of the first record, as they are, except that a PE
// program's checksum and certificate table entry are left out, as
// Authenticode leaves them out, so that signing changes nothing it covers.
// Reads through `buffer`; false when a read fails.
bool program_check(PayloadSource& source, uint32_t first_record,
                   const ProgramLayout& layout, unsigned char* buffer,
                   size_t capacity, uint32_t* check);

}  // namespace velk
