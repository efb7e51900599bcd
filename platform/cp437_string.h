// Code page 437 text as the UTF-8 a terminal shows for it, for the builder
// and the tests. The stub itself converts glyph by glyph and never needs a
// std::string.
#pragma once

#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace velk {

inline std::string cp437_to_utf8(std::string_view cp437) {
  std::string shown;
  for (char byte : cp437) {
    char glyph[3];
    shown.append(glyph,
                 cp437_glyph_utf8(static_cast<unsigned char>(byte), glyph));
  }
  return shown;
}

}  // namespace velk
