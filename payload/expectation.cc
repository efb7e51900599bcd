/*
 * Reads and writes an Expectation value: a state byte, an 8-byte size, an 8-byte hash, then the
 * path to the value's end. It also names each state for messages.
 */
#include "payload/expectation.h"

#include "payload/format.h"

namespace velk {

const char* decode_expectation(const unsigned char* bytes, size_t length,
                               ExpectationValue* value) {
  // At least one path byte must follow the head. The path is not terminated: it points into
  // `bytes` and is bounded by path_length.
  if (length <= kExpectationHead) return "value has no path";
  value->state = static_cast<Expected>(bytes[0]);
  value->size = read_le(bytes + 1, 8);
  value->hash = read_le(bytes + 9, 8);
  value->path = reinterpret_cast<const char*>(bytes + kExpectationHead);
  value->path_length = length - kExpectationHead;
  // Nothing is compared where nothing is to stand.
  bool figures = value->size != 0 || value->hash != 0;
  // The raw byte is tested, so a state past Absent is refused before any use of it. An Absent
  // state with a nonzero size or hash is refused as well.
  if (bytes[0] > static_cast<unsigned char>(Expected::Absent) ||
      (value->state == Expected::Absent && figures))
    return "value expects a state this program does not know";
  return nullptr;
}

void encode_expectation_head(const ExpectationValue& value,
                             unsigned char out[kExpectationHead]) {
  // Only the head is written; the caller appends the path after it.
  out[0] = static_cast<unsigned char>(value.state);
  write_le(value.size, out + 1, 8);
  write_le(value.hash, out + 9, 8);
}

const char* expected_name(Expected state) {
  switch (state) {
    case Expected::Kept:
      return "kept";
    case Expected::Replaced:
      return "replaced";
    case Expected::Deleted:
      return "deleted";
    case Expected::Absent:
      return "absent";
  }
  return "unknown";
}

}  // namespace velk
