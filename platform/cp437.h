// Code page 437, the character set of every text the installer shows and of
// the names in its payload, mapped to Unicode and to plain ASCII.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

// The Unicode code point of the glyph that code page 437 shows for `byte`;
// control bytes map to their graphic glyphs (0x01 is U+263A, and so on).
uint16_t cp437_code_point(unsigned char byte);

// The glyph of `byte` as UTF-8; writes 1 to 3 bytes and returns the count.
size_t cp437_glyph_utf8(unsigned char byte, char out[3]);

// Payload text as UTF-8: ASCII stays as it is, control bytes and both
// slashes too; bytes above 0x7F become the UTF-8 of their glyphs. False
// when it does not fit `capacity` bytes (terminator included).
bool cp437_text_to_utf8(const char* text, char* out, size_t capacity);

// The byte whose glyph is `code`, or 0 when code page 437 has none.
unsigned char cp437_byte_of(uint32_t code);

// A printable ASCII stand-in for the glyph of `byte`, for terminals that do
// not speak UTF-8. Box lines become - | +, the bar # and the track '.'.
char cp437_glyph_ascii(unsigned char byte);

}  // namespace velk
