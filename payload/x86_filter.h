// The x86 branch filter: in a CALL or JMP with a 32-bit relative target
// (opcodes E8 and E9), the target is made absolute. A function called from
// many places is then called with the same four bytes from all of them,
// which compresses far better. velk-pack runs it forward over a solid
// block's content before compressing it, when that makes it smaller; the
// installer undoes it after decoding. docs/format.md defines it byte by
// byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

enum class X86Direction { Encode, Decode };

// Filters `bytes[from, end)`, whose byte 0 stands at `position` of a stream
// that is `stream_size` bytes long, in place. Returns where the next byte
// to be looked at is: bytes before it are final. A conversion needs the 4
// bytes after its opcode, so an opcode too near `end` waits for the next
// call, unless the stream ends there.
size_t x86_filter(unsigned char* bytes, size_t from, size_t end,
                  uint64_t position, uint64_t stream_size,
                  X86Direction direction);

}  // namespace velk
