// The system an installer is built for: it decides the stub that goes in
// front of the payload and which names the package may use. The payload
// itself is the same for every system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// An error naming every entry of `package` whose name `target` cannot hold
// (where it was asked for, the name, and why), the first of them when there
// are many; success when there is none. `source` names what the package
// was read from.
Status check_names_for(Target target, const Package& package,
                       const std::string& source);

}  // namespace velk::pack
