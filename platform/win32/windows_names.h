// Payload text as Windows spells it, and the names Windows cannot hold.
// Pure functions with no system calls: the stub uses them to open files,
// velk-pack to refuse such names when it builds for Windows, and the tests
// run them on any host.
#pragma once

#include <stddef.h>

namespace velk {

// Why one part of a payload path (code page 437 bytes, no separator) cannot
// be a file or directory name on Windows, or null when it can: a control
// character, one of < > : " | ? *, a trailing dot or space, or a device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM² and LPT², CONIN$, CONOUT$),
// with or without an extension. "." and ".." are not names but steps, and
// pass.
const char* windows_name_problem(const char* part, size_t length);

// The first part of `path` ('\' or '/' between parts) that Windows cannot
// hold, and why: `problem` receives the reason, `part` and `part_length`
// where it is in `path`. False when every part is fine.
bool find_windows_name_problem(const char* path, const char** problem,
                               const char** part, size_t* part_length);

// Turns a payload name or "dir\name" path into the UTF-8 path the file
// calls take: '\' and '/' both separate, bytes above 0x7F become the UTF-8
// of their glyphs. False when a part is a name Windows cannot hold or the
// result does not fit `capacity` bytes (terminator included).
bool windows_path_from_payload(const char* name, char* out, size_t capacity);

// Turns a long name (UTF-8, '/' between parts, no "." or ".." part, as an
// extension record holds it) into the path the file calls take, with '\'
// between parts. With `leading_ups`, ".." parts may come first (a link's
// target). False when a part is a name Windows cannot hold, holds a '\'
// (a name character on POSIX, a separator here), or the result does not fit.
// Why a long name (or with `leading_ups` a link's target) cannot be a path
// on Windows, with `part` and `part_length` where in `path`, or null when it
// can.
const char* windows_long_name_problem(const char* path, bool leading_ups,
                                      const char** part, size_t* part_length);

bool windows_path_from_long_name(const char* path, bool leading_ups,
                                 char* out, size_t capacity);

// A command line from a payload as UTF-8: ASCII stays as it is, control
// bytes too; bytes above 0x7F become the UTF-8 of their glyphs. False when
// it does not fit `capacity` bytes (terminator included).
bool windows_command_from_payload(const char* text, char* out,
                                  size_t capacity);

// UTF-8 to the UTF-16 of the wide file calls, terminated. False for text
// that is not UTF-8 or does not fit `capacity` units.
bool utf16_from_utf8(const char* utf8, char16_t* out, size_t capacity);

// The same the other way, for names the system hands out.
bool utf8_from_utf16(const char16_t* utf16, char* out, size_t capacity);

// A command line from a payload as UTF-16: ASCII stays as it is, control
// bytes too; bytes above 0x7F become their glyphs, so that names in the
// command match the files on disk. False when it does not fit.
bool windows_text_from_payload(const char* text, char16_t* out,
                               size_t capacity);

}  // namespace velk
