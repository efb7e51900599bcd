// The system an installer is built for: it decides the stubs that may go in
// front of the payload, the codec of its solid blocks (the one its decoder
// stub carries) and which names the package may use. The payload is
// otherwise the same for every system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "payload/codec.h"
#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

enum class Target { Linux, Windows };

// The system this velk-pack runs on, the one installers are built for
// unless told otherwise.
Target host_target();

// "linux" or "windows"; nothing for any other word.
std::optional<Target> parse_target(std::string_view word);
const char* target_name(Target target);

// The stub this velk-pack carries for `target`, or an error saying that it
// was built without one.
Result<std::span<const unsigned char>> carried_stub(Target target);
// The stub for `target` that decodes target_codec(); empty when this
// velk-pack was built without it (its installers then keep members
// stored).
std::span<const unsigned char> carried_decoder_stub(Target target);
// The codec of the target's decoder stub: zstd for Linux; deflate for
// Windows, where zstd cannot be built from what the build machine has.
Codec target_codec(Target target);

// An error naming every entry of `package` whose name `target` cannot hold
// (where it was asked for, the name, and why), the first of them when there
// are many; success when there is none. `source` names what the package
// was read from.
Status check_names_for(Target target, const Package& package,
                       const std::string& source);

}  // namespace velk::pack
