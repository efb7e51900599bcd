// What an installer will hold, record by record, before a byte of it is
// written: made from a script or from a directory tree, then packed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload/record_table.h"
#include "tools/result.h"
#include "tools/stamp.h"

namespace velk::pack {

// The largest member a File record's 32-bit size can describe.
inline constexpr uint64_t kMaxMemberSize = UINT32_MAX;

struct PackageEntry {
  RecordKind kind;
  std::string name;              // code page 437, as the record stores it
  Stamp stamp;                   // File and Touch
  std::filesystem::path source;  // File: where the member's bytes come from
  uint64_t size = 0;             // File: how many there are
  // Where the entry was asked for ("SCRIPT:LINE" or a path): later errors
  // about it start with this, so the user knows what to change.
  std::string origin;
};

using Package = std::vector<PackageEntry>;

// The member data of all File entries.
uint64_t member_bytes(const Package& package);

// A File entry for `source` after checking that it is a regular file that
// can be read and stored; the stamp is its modification time unless given.
// An error says what is wrong with the source without naming it ("cannot
// read: it is a FIFO, not a regular file"): the caller names it as its user
// knows it.
Result<PackageEntry> file_entry(const std::filesystem::path& source,
                                std::string name, std::optional<Stamp> stamp);

}  // namespace velk::pack
