#include "platform/utf8_text.h"

#include "platform/cp437.h"

namespace velk {
namespace {

// Ranges of the Basic Multilingual Plane in 16 bits and the rest in 32:
// the stub carries these tables, and every byte of it is shipped.
struct Range16 {
  uint16_t first, last;
};
struct Range32 {
  uint32_t first, last;
};

// Marks that combine with the character before them and take no column of
// their own: the blocks of marks, Hebrew and Arabic points, Hangul vowels,
// and the kana voicing marks of decomposed Japanese names. The vowel signs
// of the Indic scripts and others count one column, which at worst leaves
// a blank at the end of a cut line: the stub carries this table.
constexpr Range16 kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};
constexpr Range32 kCombiningAstral[] = {{0xE0100, 0xE01EF}};

// East Asian Wide and Fullwidth characters, and the emoji that terminals
// draw two columns wide.
constexpr Range16 kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC},
    {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
    {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE},
    {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B},
    {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755},
    {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};
// The emoji blocks are taken whole: most of their characters are wide.
constexpr Range32 kWideAstral[] = {
    {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F265}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Invisible characters that reorder or hide text around them.
constexpr Range16 kFormat[] = {
    {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
};

template <typename Range, size_t N>
bool in_ranges(uint32_t code, const Range (&ranges)[N]) {
  size_t low = 0, high = N;
  while (low < high) {
    size_t middle = (low + high) / 2;
    if (code < ranges[middle].first)
      high = middle;
    else if (code > ranges[middle].last)
      low = middle + 1;
    else
      return true;
  }
  return false;
}

// Length of the sequence that `lead` starts, 0 for a byte that cannot
// start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

uint32_t utf8_next(const char* text, size_t length, size_t* at) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t start = *at;
  ++*at;
  size_t count = sequence_length(bytes[start]);
  if (count == 0 || start + count > length) return kNotUtf8;
  uint32_t code = count == 1 ? bytes[start] : bytes[start] & (0x7F >> count);
  for (size_t i = 1; i < count; ++i) {
    unsigned char next = bytes[start + i];
    if ((next & 0xC0) != 0x80) return kNotUtf8;
    code = code << 6 | (next & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[count] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return kNotUtf8;
  *at = start + count;
  return code;
}

bool utf8_is_valid(const char* text, size_t length) {
  for (size_t at = 0; at < length;) {
    uint32_t code = utf8_next(text, length, &at);
    if (code == kNotUtf8 || code == 0) return false;
  }
  return true;
}

size_t utf8_encode(uint32_t code, char out[4]) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | code >> 6);
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | code >> 12);
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | code >> 18);
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

bool code_point_is_control(uint32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
  // The tags of plane 14 hide text as well.
  if (code > 0xFFFF) return code >= 0xE0000 && code <= 0xE007F;
  return in_ranges(code, kFormat);
}

uint32_t shown_code_point(uint32_t code) {
  if (code < 0x20 || code == 0x7F)
    return cp437_code_point(static_cast<unsigned char>(code));
  if (code == kNotUtf8 || code_point_is_control(code)) return 0xFFFD;
  return code;
}

int code_point_columns(uint32_t code) {
  if (code < 0x300) return 1;
  if (code <= 0xFFFF) {
    if (in_ranges(code, kCombining)) return 0;
    return in_ranges(code, kWide) ? 2 : 1;
  }
  if (in_ranges(code, kCombiningAstral)) return 0;
  return in_ranges(code, kWideAstral) ? 2 : 1;
}

int shown_columns(uint32_t code) {
  if (code == kNotUtf8 || code_point_is_control(code)) return 1;
  return code_point_columns(code);
}

size_t utf8_columns(const char* text, size_t length) {
  size_t columns = 0;
  for (size_t at = 0; at < length;)
    columns += static_cast<size_t>(shown_columns(utf8_next(text, length, &at)));
  return columns;
}

size_t utf8_fit(const char* text, size_t length, size_t columns,
                size_t* used) {
  size_t taken = 0;
  size_t at = 0;
  while (at < length) {
    size_t next = at;
    size_t width =
        static_cast<size_t>(shown_columns(utf8_next(text, length, &next)));
    if (taken + width > columns) break;
    taken += width;
    at = next;
  }
  *used = taken;
  return at;
}

}  // namespace velk
