// Small pieces of UTF-16 text for the Windows calls: fixed buffers, no
// allocation.
#pragma once

#include <stddef.h>

namespace velk {

// Appends `text` to the terminated `out` of `capacity` units; false, with
// `out` unchanged, when it does not fit.
bool append_wide(wchar_t* out, size_t capacity, const wchar_t* text);

// The same for `number` in decimal digits.
bool append_decimal(wchar_t* out, size_t capacity, unsigned long number);

// The full path of the system's own command interpreter, cmd.exe in the
// system directory.
bool system_interpreter_path(wchar_t* out, size_t capacity);

}  // namespace velk
