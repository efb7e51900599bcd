// `velk-pack build`: a package from a script or a directory tree, packed
// behind the stub this velk-pack carries or another one.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "tools/result.h"
#include "tools/target.h"

namespace velk::pack {

struct BuildRequest {
  // Exactly one of the two.
  std::optional<std::filesystem::path> script;
  std::optional<std::filesystem::path> tree;
  std::filesystem::path output;
  std::optional<std::filesystem::path> stub;  // the carried one when empty
  // Picks the carried stub and the names the package may use.
  Target target = host_target();
};

// Says what was written on `out`, and warns on `err`; a progress line for a
// large build goes to `err` when `err_is_terminal`.
Status run_build(const BuildRequest& request, std::ostream& out,
                 std::ostream& err, bool err_is_terminal);

}  // namespace velk::pack
