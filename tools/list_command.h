// `velk-pack list`: the package's own texts, then one line a thing the
// installer carries out, then a summary.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "tools/installer_file.h"
#include "tools/result.h"

namespace velk::pack {

// "File", "Directory", ...; "kind 3" for a kind the installer passes over,
// extension kinds included (a record that really is one is never shown
// alone).
std::string record_kind_name(uint16_t kind);

// "    157778  File          README.TXT     2024-05-01 12:00:00       1234":
// the offset of its first record, the kind, the name (its long name when it
// has one; a Link's as "NAME -> TARGET"), then the date and time of File
// and Touch records and of whatever has an exact one, the size of File
// records, and "mode=OOO" when a Mode gives one.
//
// In an installer whose members are checked (`sealed`), a File's size is
// followed by the bytes it takes in the installer: "-" for a member of a
// solid block, whose bytes are compressed together with the others'. A
// solid block shows as "Block": the size of its content, then of its
// compressed bytes and the codec. The records in a block show their
// offsets in its content, "+" before them.
std::string format_item_line(const Item& item, bool sealed = false);

Status list_installer(const std::filesystem::path& installer,
                      std::ostream& out);

}  // namespace velk::pack
