/*
 * Checks path parts against the names Windows refuses or takes for devices, turns accepted paths
 * into Windows form with '\' separators, and converts text among UTF-8, UTF-16 and code page 437.
 * Payload paths are checked part by part in their code page 437 bytes, with either slash as
 * separator, before they become UTF-8. Long names are checked as UTF-8 with '/' as the only
 * separator, and ".." is allowed only before the first name when leading_ups is set. The UTF
 * converters here return false rather than truncate, and on success always leave a terminated
 * result.
 */
#include "platform/win32/windows_names.h"

#include <string.h>

#include "platform/cp437.h"

namespace velk {
namespace {

constexpr unsigned char kSuperscriptTwo = 0xFD;  // '²' in code page 437

bool is_separator(char c) { return c == '\\' || c == '/'; }

char upper(char c) {
  // ASCII letters only: bytes above 0x7F come back unchanged.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// `word` must be upper case and terminated, while `text` need not be: exactly `length` bytes are
// compared, so "con" with length 3 matches "CON".
bool equals_ignoring_case(const char* text, size_t length, const char* word) {
  size_t word_length = strlen(word);
  if (length != word_length) return false;
  for (size_t i = 0; i < length; ++i)
    if (upper(text[i]) != word[i]) return false;
  return true;
}

// COM or LPT followed by one digit or '²'.
bool is_numbered_port(const char* text, size_t length) {
  if (length != 4) return false;
  if (!equals_ignoring_case(text, 3, "COM") &&
      !equals_ignoring_case(text, 3, "LPT"))
    return false;
  // Any digit from '0' to '9' counts, so "COM0" is taken for a port too.
  unsigned char number = static_cast<unsigned char>(text[3]);
  return (number >= '0' && number <= '9') || number == kSuperscriptTwo;
}

// Windows takes a device name for the device whatever extension follows,
// and with spaces before the dot.
bool is_device_name(const char* part, size_t length) {
  // `base` is the part up to its first dot, less the spaces before that dot: "NUL  .txt" gives
  // base 3 and matches "NUL", and "CONOUT$.log" gives 7.
  size_t base = 0;
  while (base < length && part[base] != '.') ++base;
  while (base > 0 && part[base - 1] == ' ') --base;
  const char* const devices[] = {"CON", "PRN",    "AUX",
                                 "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : devices)
    if (equals_ignoring_case(part, base, device)) return true;
  return is_numbered_port(part, base);
}

}  // namespace

// Returns a reason, or null when the part is acceptable. "." and ".." pass here, and so does an
// empty part, as between two separators; the callers decide about those. Bytes above 0x7F are not
// looked at.
const char* windows_name_problem(const char* part, size_t length) {
  if ((length == 1 && part[0] == '.') ||
      (length == 2 && part[0] == '.' && part[1] == '.'))
    return nullptr;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(part[i]);
    if (byte < 0x20) return "holds a control character";
    // A zero byte never gets here, since it is below 0x20; strchr would otherwise match the
    // string's terminator.
    if (strchr("<>:\"|?*", byte) != nullptr)
      return "holds one of < > : \" | ? *";
  }
  if (length > 0 && (part[length - 1] == '.' || part[length - 1] == ' '))
    return "ends with a dot or a space";
  if (is_device_name(part, length)) return "is a device name on Windows";
  return nullptr;
}

// Each part between separators or the ends is checked, and the first with a problem is reported
// through the out parameters, with true returned. On false they are left unset.
bool find_windows_name_problem(const char* path, const char** problem,
                               const char** part, size_t* part_length) {
  const char* start = path;
  for (;;) {
    const char* end = start;
    while (*end != 0 && !is_separator(*end)) ++end;
    const char* reason =
        windows_name_problem(start, static_cast<size_t>(end - start));
    if (reason != nullptr) {
      *problem = reason;
      *part = start;
      *part_length = static_cast<size_t>(end - start);
      return true;
    }
    if (*end == 0) return false;
    start = end + 1;
  }
}

// The checks run on the code page 437 bytes before conversion; the characters they look for are
// ASCII, which is the same in both.
bool windows_path_from_payload(const char* name, char* out, size_t capacity) {
  const char* problem;
  const char* part;
  size_t part_length;
  if (find_windows_name_problem(name, &problem, &part, &part_length) ||
      !cp437_text_to_utf8(name, out, capacity))
    return false;
  // No byte of a multi-byte UTF-8 sequence is a slash.
  for (char* p = out; *p != 0; ++p)
    if (*p == '/') *p = '\\';
  return true;
}

namespace {

// COM or LPT followed by a superscript digit in UTF-8 (U+00B9, U+00B2,
// U+00B3), which Windows takes for devices too, extension or not.
bool is_utf8_superscript_port(const char* part, size_t length) {
  // The part is cut at its first dot with spaces dropped, as in is_device_name, and then must be
  // exactly three letters and a two-byte sequence: "LPT\xC2\xB3.txt" gives base 5.
  size_t base = 0;
  while (base < length && part[base] != '.') ++base;
  while (base > 0 && part[base - 1] == ' ') --base;
  // part[3] is read only once base is 5, because of the short-circuit.
  if (base != 5 || static_cast<unsigned char>(part[3]) != 0xC2) return false;
  unsigned char digit = static_cast<unsigned char>(part[4]);
  return (digit == 0xB9 || digit == 0xB2 || digit == 0xB3) &&
         (equals_ignoring_case(part, 3, "COM") ||
          equals_ignoring_case(part, 3, "LPT"));
}

}  // namespace

const char* windows_long_name_problem(const char* path, bool leading_ups,
                                      const char** part,
                                      size_t* part_length) {
  // Before any name, ".." is allowed only when leading_ups is set: "../../a/b" then passes, while
  // "a/../b" always fails.
  bool names_begun = !leading_ups;
  for (const char* start = path;;) {
    // Only '/' splits parts here. A '\' inside a part is refused rather than taken as a separator.
    const char* end = strchr(start, '/');
    size_t length = end == nullptr ? strlen(start)
                                   : static_cast<size_t>(end - start);
    *part = start;
    *part_length = length;
    bool up = length == 2 && start[0] == '.' && start[1] == '.';
    const char* problem = nullptr;
    if (up) {
      if (names_begun) problem = "is \"..\" after a name";
    } else {
      names_begun = true;
      // Catches "a//b", a leading '/' and a trailing '/'.
      if (length == 0 || (length == 1 && start[0] == '.'))
        problem = "is empty or \".\"";
      else if (memchr(start, '\\', length) != nullptr)
        problem = "holds a '\\', which separates directories on Windows";
      else if (is_utf8_superscript_port(start, length))
        problem = "is a device name on Windows";
      else
        problem = windows_name_problem(start, length);
    }
    if (problem != nullptr) return problem;
    if (end == nullptr) return nullptr;
    start = end + 1;
  }
}

bool windows_path_from_long_name(const char* path, bool leading_ups,
                                 char* out, size_t capacity) {
  const char* part;
  size_t part_length;
  if (windows_long_name_problem(path, leading_ups, &part, &part_length) !=
      nullptr)
    return false;
  // The copy includes the terminator, so a path as long as `capacity` has no room for it and is
  // refused.
  size_t length = strlen(path);
  if (length >= capacity) return false;
  for (size_t i = 0; i <= length; ++i)
    out[i] = path[i] == '/' ? '\\' : path[i];
  return true;
}

// Decodes sequences of one to four bytes. A sequence cut short meets the terminator, which fails
// the continuation test, so no byte past the end is read.
bool utf16_from_utf8(const char* utf8, char16_t* out, size_t capacity) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  size_t used = 0;
  while (*p != 0) {
    unsigned long code_point;
    int continuation;
    if (*p < 0x80) {
      code_point = *p;
      continuation = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      code_point = *p & 0x1F;
      continuation = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      code_point = *p & 0x0F;
      continuation = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      code_point = *p & 0x07;
      continuation = 3;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < continuation; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code_point = code_point << 6 | (*p & 0x3F);
    }
    // Indexed by the number of continuation bytes: C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    static const unsigned long kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code_point < kSmallest[continuation] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
      return false;  // overlong forms and surrogates are not UTF-8
    size_t units = code_point >= 0x10000 ? 2 : 1;
    // One unit is always kept back for the terminator.
    if (used + units >= capacity) return false;
    if (units == 2) {
      // For U+1F600, 0xF600 remains: the high unit is 0xD800|0x3D = 0xD83D and the low unit
      // 0xDC00|0x200 = 0xDE00.
      code_point -= 0x10000;
      out[used++] = static_cast<char16_t>(0xD800 | (code_point >> 10));
      out[used++] = static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
    } else {
      out[used++] = static_cast<char16_t>(code_point);
    }
  }
  if (used >= capacity) return false;
  out[used] = 0;
  return true;
}

bool utf8_from_utf16(const char16_t* utf16, char* out, size_t capacity) {
  size_t used = 0;
  for (const char16_t* p = utf16; *p != 0; ++p) {
    unsigned long code_point = *p;
    // p[1] is read only after a high surrogate. When it is the terminator it fails the range test,
    // and the unit is refused as lone.
    if (code_point >= 0xD800 && code_point <= 0xDBFF && p[1] >= 0xDC00 &&
        p[1] <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      return false;  // a lone surrogate has no UTF-8
    }
    char encoded[4];
    size_t length;
    if (code_point < 0x80) {
      encoded[0] = static_cast<char>(code_point);
      length = 1;
    } else if (code_point < 0x800) {
      encoded[0] = static_cast<char>(0xC0 | (code_point >> 6));
      encoded[1] = static_cast<char>(0x80 | (code_point & 0x3F));
      length = 2;
    } else if (code_point < 0x10000) {
      encoded[0] = static_cast<char>(0xE0 | (code_point >> 12));
      encoded[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      encoded[2] = static_cast<char>(0x80 | (code_point & 0x3F));
      length = 3;
    } else {
      encoded[0] = static_cast<char>(0xF0 | (code_point >> 18));
      encoded[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      encoded[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      encoded[3] = static_cast<char>(0x80 | (code_point & 0x3F));
      length = 4;
    }
    // One byte is always kept for the terminator.
    if (used + length >= capacity) return false;
    memcpy(out + used, encoded, length);
    used += length;
  }
  if (used >= capacity) return false;
  out[used] = 0;
  return true;
}

// Commands are only converted: no name checks apply to them.
bool windows_command_from_payload(const char* text, char* out,
                                  size_t capacity) {
  return cp437_text_to_utf8(text, out, capacity);
}

// Each payload byte becomes exactly one UTF-16 unit: ASCII as it stands, other bytes through
// cp437_code_point.
bool windows_text_from_payload(const char* text, char16_t* out,
                               size_t capacity) {
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p != 0; ++p) {
    // The +1 keeps room for the terminator written after the loop.
    if (used + 1 >= capacity) return false;
    out[used++] = *p < 0x80 ? static_cast<char16_t>(*p)
                            : static_cast<char16_t>(cp437_code_point(*p));
  }
  if (used >= capacity) return false;
  out[used] = 0;
  return true;
}

}  // namespace velk
