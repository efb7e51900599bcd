// How a member's bytes are kept in the installer: the codec that a Codec
// extension names for the File record after it, and the decoders an
// installer carries for them.
#pragma once

#include <stdint.h>

#include "payload/decoder.h"

namespace velk {

// The values are the format's: a new codec (deflate, say) is a new value.
enum class Codec : uint8_t {
  Stored = 0,  // the bytes as they are
  Zstd = 1,    // one zstd frame
};

// The name of a codec value, or null for one this program does not know.
const char* codec_name(uint8_t codec);

// The decoders at hand; null for a codec this program does not carry.
struct Decoders {
  Decoder* zstd = nullptr;

  Decoder* find(Codec codec) const {
    return codec == Codec::Zstd ? zstd : nullptr;
  }
};

}  // namespace velk
