// `velk-pack build`: a package from a script or a directory tree, packed
// behind the stub this velk-pack carries or another one.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "payload/record_table.h"
#include "tools/result.h"
#include "tools/target.h"

namespace velk::pack {

struct BuildRequest {
  // Exactly one of the two.
  std::optional<std::filesystem::path> script;
  std::optional<std::filesystem::path> tree;
  std::filesystem::path output;  // empty: no installer, only the script
  std::optional<std::filesystem::path> stub;  // the carried one when empty
  // The original format, byte for byte, as velk-pack made it before it
  // compressed: no solid blocks, no checks.
  bool store = false;
  // zstd's, or deflate's as codec_level() maps it; the default when empty.
  std::optional<int> level;
  // --from: a link out of the tree packs what it points to.
  bool dereference = false;
  // --update OLD: an update from the release OLD to the tree, which holds
  // what changed.
  std::optional<std::filesystem::path> update;
  // --from: the patterns of the user's files (for an update CONFIG.DAT when
  // none is given), and commands to run at the end.
  std::vector<std::string> keep;
  std::vector<std::string> execute;
  // --from: the package written as a script too (or instead, without
  // `output`).
  std::optional<std::filesystem::path> script_out;
  // The package's own texts by TextRole, in place of the layout's (a
  // script's own Title, Description, ... lines give way to these).
  std::optional<std::string> texts[kPackageTexts];
  // Picks the carried stub and the names the package may use.
  Target target = host_target();
};

// Says what was written on `out`, and warns on `err`; a progress line for a
// large build goes to `err` when `err_is_terminal`.
Status run_build(const BuildRequest& request, std::ostream& out,
                 std::ostream& err, bool err_is_terminal);

}  // namespace velk::pack
