#include "platform/posix/posix_names.h"

#include "platform/cp437.h"

namespace velk {
namespace {

bool convert_to_utf8(const char* text, bool backslash_separates, char* out,
                     size_t capacity) {
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p != 0; ++p) {
    char encoded[3];
    size_t length = 1;
    if (*p == '\\' && backslash_separates)
      encoded[0] = '/';
    else if (*p < 0x80)
      encoded[0] = static_cast<char>(*p);
    else
      length = cp437_glyph_utf8(*p, encoded);
    if (used + length >= capacity) return false;
    for (size_t i = 0; i < length; ++i) out[used++] = encoded[i];
  }
  if (used >= capacity) return false;
  out[used] = 0;
  return true;
}

}  // namespace

bool native_path_from_payload(const char* name, char* out, size_t capacity) {
  return convert_to_utf8(name, true, out, capacity);
}

bool native_text_from_payload(const char* text, char* out, size_t capacity) {
  return convert_to_utf8(text, false, out, capacity);
}

}  // namespace velk
