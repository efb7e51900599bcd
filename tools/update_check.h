// What an update does differently from a fresh installation. When
// CONFIG.DAT is present, Directory, File and Touch records in a
// KeepExisting section are skipped; a skipped Directory record also leaves
// the destination where it was, so File and Touch records after it that are
// carried out (in an Overwrite section) land in another directory than in a
// fresh installation. That is how installers behave; velk-pack warns about
// it when building and marks it when listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/record_table.h"
#include "tools/package.h"

namespace velk::pack {

// Follows records in order, as a fresh installation and an update each
// carry them out.
class UpdateWalk {
 public:
  struct Step {
    bool skipped = false;  // by an update
    // A File or Touch record that an update carries out in another
    // directory: that directory's record name ("." for the install one).
    std::optional<std::string> moved_to;
  };

  Step next(uint16_t kind, std::string_view name);

 private:
  bool keeping_ = false;
  std::string fresh_directory_ = ".";
  std::string update_directory_ = ".";
};

// A Directory or Delete record name as a message shows it: "the install
// directory" for ".".
std::string shown_directory(std::string_view record_name);

// For each skipped Directory record that sends later files elsewhere in an
// update, a warning and what to do, each a line for "velk-pack: " to lead:
// "SCRIPT:LINE: warning: ...", "SCRIPT:LINE: to have them ...".
std::vector<std::string> update_warnings(const Package& package);

}  // namespace velk::pack
