// `velk-pack list`: one line a record, then a summary.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "tools/installer_file.h"
#include "tools/result.h"

namespace velk::pack {

// "File", "Directory", ...; "kind 3" for a kind the installer passes over.
std::string record_kind_name(uint16_t kind);

// "    157778  File          README.TXT     2024-05-01 12:00:00       1234":
// offset, kind, name, then the date and time of File and Touch records and
// the size of File records.
std::string format_record_line(const RecordAt& at);

Status list_installer(const std::filesystem::path& installer,
                      std::ostream& out);

}  // namespace velk::pack
