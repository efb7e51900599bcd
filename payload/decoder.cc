/*
 * Gives each decode fault the words that messages print, finishing a phrase about the data.
 */
#include "payload/decoder.h"


namespace velk {

const char* describe_decode_fault(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::None:
      return "decodes";
    case DecodeFault::Corrupt:
      return "its compressed data is damaged";
    case DecodeFault::ChecksumWrong:
      return "it decodes to bytes that do not match the frame's checksum";
    case DecodeFault::WindowTooLarge:
      return "it needs more memory than an installer decodes with";
    case DecodeFault::Unusable:
      return "the decoder could not be set up";
  }
  // Reached only by a value outside the enumerators.
  return "cannot be decoded";
}

}  // namespace velk
