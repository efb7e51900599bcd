// How members are kept in the installer, and how they are checked.
//
// A Codec extension before a File record says how that record's data is
// kept: stored as it is, or as a solid block, one zstd frame or zlib stream
// whose content is records and member data in the payload's own layout.
// Each carries the check of its File record and data as stored, so that a
// whole installer can be checked before a file is written. A block's
// content starts with its BlockChecks: the check of each File record in
// it, with its data. A payload with Codec records ends with a Seal, which
// says where the chain starts, how long it is and what its records are, so
// that a damaged trailer is found too. docs/format.md lays out the bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/decoder.h"

namespace velk {

class BlockReader;  // block_source.h

// The values are the format's: a new codec is a new value.
enum class Codec : uint8_t {
  Stored = 0,   // the bytes as they are
  Zstd = 1,     // one zstd frame
  Deflate = 2,  // one zlib stream: deflate data with its Adler-32
};

// The name of a codec value, or null for one this program does not know.
const char* codec_name(uint8_t codec);

inline constexpr size_t kCodecValueSize = 12;
// A Seal of the records alone, and one that covers the program too.
inline constexpr size_t kSealValueSize = 12;
inline constexpr size_t kProgramSealValueSize = 16;
inline constexpr size_t kCheckSize = 4;
// A block lists the checks of at most this many File records: the walk
// holds the list while it reads the block.
inline constexpr size_t kMaxBlockFiles = 4096;
// Installed sizes are 48-bit numbers.
inline constexpr uint64_t kMaxInstalledSize = (uint64_t{1} << 48) - 1;

// Bit 0 of a Codec's flags: the data decodes to a solid block. Bit 1: the
// block's content went through the x86 branch filter (x86_filter.h) before
// it was compressed.
inline constexpr uint8_t kCodecBlock = 1;
inline constexpr uint8_t kCodecX86 = 2;

struct CodecValue {
  uint8_t codec = 0;
  bool block = false;      // the data decodes to records and their data
  bool x86 = false;        // undo the x86 branch filter after decoding
  uint64_t installed = 0;  // bytes once decoded
  uint32_t check = 0;      // of the File record and its data, as stored
};

struct SealValue {
  uint32_t first_record = 0;  // the trailer's offset
  uint32_t records = 0;       // in the chain, the Seal included
  uint32_t check = 0;         // of every record of the chain before it
  // Whether it carries the program's check (program.h): installers sealed
  // before it did have none.
  bool covers_program = false;
  uint32_t program = 0;
};

// Reads a Codec's value; null when it is sound, else what is wrong.
const char* decode_codec_value(const unsigned char* bytes, size_t length,
                               CodecValue* value);
void encode_codec_value(const CodecValue& value,
                        unsigned char out[kCodecValueSize]);
const char* decode_seal_value(const unsigned char* bytes, size_t length,
                              SealValue* value);
// Returns the value's length: 16 bytes when it covers the program, else 12.
size_t encode_seal_value(const SealValue& value,
                         unsigned char out[kProgramSealValueSize]);

// The decoders at hand; null for a codec this program does not carry.
// `blocks` reads a solid block's content through one of them: it comes
// with the decoders, so that a program that carries none links no block
// reader either.
struct Decoders {
  Decoder* zstd = nullptr;
  Decoder* deflate = nullptr;
  BlockReader* blocks = nullptr;

  Decoder* find(uint8_t codec) const {
    switch (static_cast<Codec>(codec)) {
      case Codec::Zstd:
        return zstd;
      case Codec::Deflate:
        return deflate;
      case Codec::Stored:
        break;
    }
    return nullptr;
  }
};

}  // namespace velk
