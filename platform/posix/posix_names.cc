#include "platform/posix/posix_names.h"

#include "platform/cp437.h"

namespace velk {

bool native_path_from_payload(const char* name, char* out, size_t capacity) {
  if (!cp437_text_to_utf8(name, out, capacity)) return false;
  // No byte of a multi-byte UTF-8 sequence is a backslash.
  for (char* p = out; *p != 0; ++p)
    if (*p == '\\') *p = '/';
  return true;
}

bool native_text_from_payload(const char* text, char* out, size_t capacity) {
  return cp437_text_to_utf8(text, out, capacity);
}

}  // namespace velk
