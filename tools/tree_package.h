// What `build --from DIR` adds to a tree's package: the files its --keep
// patterns match, which an installation writes only where the user has
// none, and its --execute commands, run at the end.
#pragma once

#include <string>
#include <vector>

#include "tools/package.h"
#include "tools/result.h"

namespace velk::pack {

struct TreeAdditions {
  // Glob patterns, as an update's --keep takes them: the files they match
  // move into KeepExisting sections after the tree's other files, so that a
  // second installation, or one over a user's copy, leaves that copy as it
  // is.
  std::vector<std::string> keep;
  // Command lines, run in order after everything else.
  std::vector<std::string> execute;
};

// `tree` names the tree in messages; `warnings` gets a line for each
// pattern that matches no file.
Result<Package> add_to_tree(const Package& package,
                            const TreeAdditions& additions,
                            const std::string& tree,
                            std::vector<std::string>* warnings);

// Appends an Execute record for each command line, in order.
Status add_commands(Package& package, const std::vector<std::string>& commands);

}  // namespace velk::pack
