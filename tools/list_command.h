// `velk-pack list`: the package's own texts, then one line a thing the
// installer carries out, then a summary; or all of it as one JSON document
// for programs (docs/list.schema.json).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "tools/installer_file.h"
#include "tools/result.h"

namespace velk::pack {

// The width a listing keeps to, unless it is wide.
inline constexpr size_t kListColumns = 80;

struct ListOptions {
  // Names, link targets and command lines whole, however long the line.
  bool wide = false;
  bool json = false;
};

// "File", "Directory", ...; "kind 3" for a kind the installer passes over,
// extension kinds included (a record that really is one is never shown
// alone).
std::string record_kind_name(uint16_t kind);

// Each line: the offset of the item's first record, the kind, the name
// (its long name when it has one; a Link's as "NAME -> TARGET"; '/' between
// the parts of a path), then the date and time of File and Touch records
// and of whatever has an exact one, the size of File records, and
// "mode=OOOO" when a Mode gives one. Each column is as wide as its widest
// entry; a name longer than the room the line leaves it is cut in the
// middle, "…" standing for what is left out, unless `wide`.
//
// In an installer whose members are checked, a File's size is followed by
// the bytes it takes in the installer: "-" for a member of a solid block,
// whose bytes are compressed together with the others'. A solid block
// shows as "Block": the size of its content, then of its compressed bytes
// and the codec. The records in a block show their offsets in its content,
// "+" before them.
Status list_installer(const std::filesystem::path& installer,
                      std::ostream& out, const ListOptions& options = {});

}  // namespace velk::pack
