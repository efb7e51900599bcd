/*
 * Converts Codec and Seal extension values to and from their fixed byte layouts, and names codec
 * values. Each decoder reads every field first and then checks them, returning the words of the
 * first fault or null. Each encoder writes the fields back at the same offsets.
 */
#include "payload/codec.h"

#include "payload/format.h"

namespace velk {
// The switch has no default, so a byte matching no Codec falls through to null; decode_codec_value
// relies on that null to refuse unknown codecs.
const char* codec_name(uint8_t codec) {
  switch (static_cast<Codec>(codec)) {
    case Codec::Stored:
      return "stored";
    case Codec::Zstd:
      return "zstd";
    case Codec::Deflate:
      return "deflate";
  }
  return nullptr;
}

const char* decode_codec_value(const unsigned char* bytes, size_t length,
                               CodecValue* value) {
  // Layout: byte 0 is the codec, byte 1 the flags, bytes 2 to 7 the 48-bit installed size, and
  // bytes 8 to 11 the check. The fields are filled before any test, so on a fault `value` still
  // holds what was read.
  if (length != kCodecValueSize) return "value is not 12 bytes";
  value->codec = bytes[0];
  value->block = (bytes[1] & kCodecBlock) != 0;
  value->x86 = (bytes[1] & kCodecX86) != 0;
  value->installed = read_le(bytes + 2, 6);
  value->check = read_le32(bytes + 8);
  if (codec_name(value->codec) == nullptr)
    return "value names a codec this program does not know";
  // Any flag bit besides kCodecBlock and kCodecX86 is refused, so flags of 0x04 fail here even
  // with a known codec.
  if ((bytes[1] & ~(kCodecBlock | kCodecX86)) != 0)
    return "value has flags this program does not know";
  if (value->x86 && !value->block)
    return "value filters data that is not a block";
  // Stored data is never a block; compressed data is one, for now.
  bool stored = value->codec == static_cast<uint8_t>(Codec::Stored);
  // Example: Stored with flags 1, or Zstd with flags 0, fails here; Zstd or Deflate with flags 1
  // or 3 passes.
  if (value->block == stored)
    return stored ? "value makes stored data a block"
                  : "value compresses data that is not a block";
  return nullptr;
}

void encode_codec_value(const CodecValue& value,
                        unsigned char out[kCodecValueSize]) {
  out[0] = value.codec;
  out[1] = static_cast<unsigned char>((value.block ? kCodecBlock : 0) |
                                      (value.x86 ? kCodecX86 : 0));
  write_le(value.installed, out + 2, 6);
  write_le32(value.check, out + 8);
}

const char* decode_seal_value(const unsigned char* bytes, size_t length,
                              SealValue* value) {
  // Only the length is checked and it alone picks the kind: 16 bytes adds the program check at
  // bytes 12 to 15.
  if (length != kSealValueSize && length != kProgramSealValueSize)
    return "value is neither 12 nor 16 bytes";
  value->first_record = read_le32(bytes);
  value->records = read_le32(bytes + 4);
  value->check = read_le32(bytes + 8);
  value->covers_program = length == kProgramSealValueSize;
  value->program = value->covers_program ? read_le32(bytes + 12) : 0;
  return nullptr;
}

size_t encode_seal_value(const SealValue& value,
                         unsigned char out[kProgramSealValueSize]) {
  write_le32(value.first_record, out);
  write_le32(value.records, out + 4);
  write_le32(value.check, out + 8);
  // The caller writes only the returned length, though `out` must always have room for 16 bytes.
  if (!value.covers_program) return kSealValueSize;
  write_le32(value.program, out + 12);
  return kProgramSealValueSize;
}

}  // namespace velk
