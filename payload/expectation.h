// What an update installer expects of the directory it runs in. An update
// is built from two releases and holds only what changed between them, so
// it is right only where the older release is installed: the files it
// writes over or deletes must be the ones that release installed, or the
// user's work in them would be lost (and a directory of another release
// would end up as neither). Each Expect record names one such file with
// its size and XXH64; the installer compares them all before it changes
// anything, and refuses to run where one does not hold.
// docs/format.md lays out the bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

// What the update does at the name, and so what must stand there first.
enum class Expected : uint8_t {
  // The release's file, which the update leaves as it is: it tells the
  // release apart where the update writes over and deletes nothing.
  Kept = 0,
  Replaced = 1,  // the release's file, which the update writes over
  Deleted = 2,   // the release's file, which the update deletes
  // Nothing: the update puts a file here that must not write over one of
  // the user's (a settings file the release did not have).
  Absent = 3,
};

// The state byte, the size and the XXH64 come before the path; the whole
// value is at most 4,095 bytes, as a long name's is.
inline constexpr size_t kExpectationHead = 17;
inline constexpr size_t kMaxExpectedPath = 4095 - kExpectationHead;

struct ExpectationValue {
  Expected state = Expected::Kept;
  uint64_t size = 0;
  uint64_t hash = 0;  // XXH64, seed 0, of the file's bytes
  // UTF-8, '/' between parts, relative to the install directory; points
  // into the value it was read from.
  const char* path = nullptr;
  size_t path_length = 0;
};

// Reads an Expect's value, whose path the caller checks; null when it is
// sound, else what is wrong.
const char* decode_expectation(const unsigned char* bytes, size_t length,
                               ExpectationValue* value);
// Writes the head; the path follows it.
void encode_expectation_head(const ExpectationValue& value,
                             unsigned char out[kExpectationHead]);

// "kept", "replaced", "deleted" or "absent".
const char* expected_name(Expected state);

}  // namespace velk
