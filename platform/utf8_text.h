// UTF-8 text as long names, command lines and the package's own texts carry
// it: a decoder that refuses every malformed form, and the columns a
// terminal gives each character. A leaf: the payload's check validates with
// it and the screen measures with it. No allocation, no locale: the same
// bytes measure the same everywhere.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

inline constexpr uint32_t kNotUtf8 = 0xFFFFFFFFu;

// Decodes the character at `text[*at]` (`length` bytes in all) and moves
// past it. Overlong forms, surrogates, code points past U+10FFFF and cut
// sequences give kNotUtf8 and move on by one byte.
uint32_t utf8_next(const char* text, size_t length, size_t* at);

// Every byte belongs to a well-formed character and none is NUL.
bool utf8_is_valid(const char* text, size_t length);

// Writes `code` as 1 to 4 bytes; returns the count.
size_t utf8_encode(uint32_t code, char out[4]);

// Characters that could steer a terminal or hide what stands around them:
// C0 and C1 controls, DEL, and the invisible format characters (bidi
// overrides, zero-width spaces, separators of lines and paragraphs).
bool code_point_is_control(uint32_t code);

// What is shown for `code` (kNotUtf8 included): the code point itself,
// or for a control character a stand-in that cannot act: C0 controls and
// DEL as their code page 437 pictures (U+263A for 0x01), everything else
// (C1 controls, format characters, malformed bytes) as U+FFFD.
uint32_t shown_code_point(uint32_t code);

// Columns a terminal gives `code`: 2 for wide and fullwidth characters (CJK,
// Hangul syllables, most emoji), 0 for combining marks, 1 otherwise.
int code_point_columns(uint32_t code);

// How a shown text is measured: malformed bytes and controls count one
// column each, since they are shown by a stand-in.
int shown_columns(uint32_t code);

// Columns that `text` takes when shown.
size_t utf8_columns(const char* text, size_t length);

// How many bytes of `text` fit in `columns` columns, cut between whole
// characters; `*used` receives the columns they take.
size_t utf8_fit(const char* text, size_t length, size_t columns, size_t* used);

}  // namespace velk
