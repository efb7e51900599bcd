/*
 * Converts text between UTF-8 and code page 437 and prepares it for printing. cp437_from_utf8
 * decodes the input one character at a time with next_code_point, then looks each code point up in
 * a reverse table built once from cp437_code_point over bytes 1 to 255. It stops at the first
 * malformed or unmapped character. The display helpers hand their work to the platform's code page
 * and UTF-8 routines.
 */
#include "tools/cp437_text.h"

#include <cstdio>
#include <map>
#include <optional>

#include "platform/cp437.h"
#include "platform/cp437_string.h"
#include "platform/utf8_text.h"

namespace velk::pack {
namespace {

// Byte 0 ends a name and has no glyph of its own; 1 to 255 map one to one.
const std::map<char32_t, unsigned char>& bytes_by_code_point() {
  // Built on the first call only; later calls share the same map.
  static const std::map<char32_t, unsigned char> table = [] {
    std::map<char32_t, unsigned char> built;
    for (int byte = 1; byte < 256; ++byte)
      built[cp437_code_point(static_cast<unsigned char>(byte))] =
          static_cast<unsigned char>(byte);
    return built;
  }();
  return table;
}

// Decodes the character at `at` and moves past it; nothing when the bytes
// there are not well-formed UTF-8.
std::optional<char32_t> next_code_point(std::string_view text, size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // The length comes from the lead byte: 0xC3 >> 5 is 0x6, so two bytes follow; a continuation
  // byte such as 0x80, or a lead of 0xF8 and up, gives 0 and is rejected.
  size_t length = lead < 0x80         ? 1
                  : lead >> 5 == 0x6  ? 2
                  : lead >> 4 == 0xE  ? 3
                  : lead >> 3 == 0x1E ? 4
                                      : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // The mask keeps only the lead's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three
  // and 0x07 for four.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if (next >> 6 != 0x2) return std::nullopt;
    code = code << 6 | (next & 0x3F);
  }
  // Rejects overlong forms, so C0 80 decodes to 0, below 0x80 for length 2, and fails. It also
  // rejects values past U+10FFFF and the surrogate range.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  // `at` moves only on success, so the caller's `start` still marks the character it reports.
  at += length;
  return code;
}

std::string describe_code_point(std::string_view text, char32_t code) {
  char number[16];
  // At least four hex digits; 16 bytes hold even "U+10FFFF".
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
  return "\"" + std::string(text) + "\" (" + number + ")";
}

}  // namespace

Result<std::string> cp437_from_utf8(std::string_view utf8) {
  std::string cp437;
  for (size_t at = 0; at < utf8.size();) {
    size_t start = at;
    std::optional<char32_t> code = next_code_point(utf8, at);
    if (!code) return Error{"\"" + std::string(utf8) + "\" is not valid UTF-8"};
    // Byte 0 has no entry, so U+0000 is reported as having no code page 437 form.
    auto found = bytes_by_code_point().find(*code);
    if (found == bytes_by_code_point().end())
      return Error{"the character " +
                   describe_code_point(utf8.substr(start, at - start), *code) +
                   " has no code page 437 form"};
    cp437 += static_cast<char>(found->second);
  }
  return cp437;
}

std::string cp437_for_display(std::string_view cp437) {
  return cp437_to_utf8(cp437);
}

std::string text_for_display(std::string_view utf8) {
  std::string shown;
  for (size_t at = 0; at < utf8.size();) {
    char bytes[4];
    // Each step decodes one character, maps it to what may be shown, and re-encodes it into at
    // most four bytes; utf8_encode's count says how many to append.
    uint32_t code = shown_code_point(utf8_next(utf8.data(), utf8.size(), &at));
    shown.append(bytes, utf8_encode(code, bytes));
  }
  return shown;
}

size_t display_columns(std::string_view utf8) {
  return utf8_columns(utf8.data(), utf8.size());
}

}  // namespace velk::pack
