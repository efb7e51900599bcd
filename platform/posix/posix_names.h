// Payload text as a POSIX system spells it: names are UTF-8 and the slash
// separates directories, where the payload has code page 437 and the
// backslash.
#pragma once

#include <stddef.h>

namespace velk {

// Turns a payload name into a native file name: the backslash separates
// directories, bytes above 0x7F become UTF-8, and ASCII stays as it is.
// Returns false when `out` (of `capacity` bytes, terminator included) is too
// small.
bool native_path_from_payload(const char* name, char* out, size_t capacity);

// The same for a command line: bytes above 0x7F become UTF-8 so that the
// names in it match the files on disk; every other byte stays, the
// backslash too (it is the shell's escape there).
bool native_text_from_payload(const char* text, char* out, size_t capacity);

}  // namespace velk
