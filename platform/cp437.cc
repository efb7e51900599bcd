#include "platform/cp437.h"

namespace velk {
namespace {

// Code points for 0x00-0x1F, then 0x7F-0xFF; 0x20-0x7E are ASCII itself.
constexpr uint16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

constexpr uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// ASCII stand-ins for 0x80-0xFF, sixteen to a line (split where "??"
// would start a trigraph).
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?" "?!<>"
    "..#|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++#####"
    "aBGpSsutFTOd?fe?"
    "=+><?" "?/~o..vn2# ";

// Code points here are 16-bit, so the result is one byte below 0x80, two below 0x800, and three
// otherwise, never four.
size_t encode_utf8(uint16_t code_point, char out[3]) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code_point >> 12));
  out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 3;
}

}  // namespace

uint16_t cp437_code_point(unsigned char byte) {
  if (byte < 0x20) return kLow[byte];
  // 0x7F lies between the two tables and is mapped on its own.
  if (byte == 0x7F) return 0x2302;
  if (byte < 0x80) return byte;
  return kHigh[byte - 0x80];
}

size_t cp437_glyph_utf8(unsigned char byte, char out[3]) {
  return encode_utf8(cp437_code_point(byte), out);
}

char cp437_glyph_ascii(unsigned char byte) {
  // NUL shows as a space; the other control bytes and 0x7F show as '?'.
  if (byte == 0) return ' ';
  if (byte < 0x20 || byte == 0x7F) return '?';
  if (byte < 0x80) return static_cast<char>(byte);
  return kHighAscii[byte - 0x80];
}

namespace {

bool convert_to_utf8(const char* text, bool backslash_separates, char* out,
                     size_t capacity) {
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p != 0; ++p) {
    char encoded[3];
    size_t length = 1;
    // Only bytes above 0x7F are looked up. Control bytes and ASCII are copied unchanged, and with
    // backslash_separates each backslash becomes '/'.
    if (*p == '\\' && backslash_separates)
      encoded[0] = '/';
    else if (*p < 0x80)
      encoded[0] = static_cast<char>(*p);
    else
      length = encode_utf8(kHigh[*p - 0x80], encoded);
    // The >= keeps one byte free for the terminator: with capacity 4, text that needs 3 bytes
    // fits, while text that needs 4 returns false.
    if (used + length >= capacity) return false;
    for (size_t i = 0; i < length; ++i) out[used++] = encoded[i];
  }
  // This is reached with used below capacity unless capacity is 0 and the text is empty, which is
  // refused here.
  if (used >= capacity) return false;
  out[used] = 0;
  return true;
}

}  // namespace

bool cp437_path_to_native(const char* name, char* out, size_t capacity) {
  return convert_to_utf8(name, true, out, capacity);
}

bool cp437_text_to_utf8(const char* text, char* out, size_t capacity) {
  return convert_to_utf8(text, false, out, capacity);
}

}  // namespace velk
