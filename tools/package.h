// What an installer will hold, record by record, before a byte of it is
// written: made from a script or from a directory tree, then packed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload/expectation.h"
#include "payload/record_table.h"
#include "tools/record_names.h"
#include "tools/result.h"
#include "tools/stamp.h"

namespace velk::pack {

// The largest member a File record's 32-bit size can describe.
inline constexpr uint64_t kMaxMemberSize = UINT32_MAX;

struct PackageEntry {
  RecordKind kind;
  std::string name;              // code page 437, as the record stores it
  Stamp stamp;                   // File and Touch; Directory and Link exact
  std::filesystem::path source;  // File: where the member's bytes come from
  uint64_t size = 0;             // File: how many there are
  // Where the entry was asked for ("SCRIPT:LINE" or a path): later errors
  // about it start with this, so the user knows what to change.
  std::string origin;
  // What the record cannot hold, in extensions before it: its name in
  // UTF-8 when it does not fit (then `name` holds an alias), its
  // permission bits, a Link's target, a package text.
  std::string long_name = {};
  std::optional<uint16_t> mode = {};
  std::string link_target = {};
  std::string text = {};
  // An Expect's: what an update expects at the path `long_name` before it
  // runs. (A RemoveDirectory's path is its `long_name` too.)
  struct ExpectedFile {
    Expected state;
    uint64_t size;
    uint64_t hash;
  };
  std::optional<ExpectedFile> expected = {};
};

using Package = std::vector<PackageEntry>;

// Description, Notice, StartName or CompletionLine.
bool is_package_text(RecordKind kind);
// What stands before every record that is carried out: the package texts
// and an update's Expect records.
bool stands_first(RecordKind kind);

// The path a Directory entry makes or stamps: UTF-8, '/' between parts, ""
// for the install directory.
std::string directory_path(const PackageEntry& entry);

// The member data of all File entries.
uint64_t member_bytes(const Package& package);

// The records an entry takes in the payload, its extensions included.
uint64_t records_of(const PackageEntry& entry);

// Gives every entry whose name travels in a LongName the alias its own
// record keeps for walkers that know only the original format, and moves
// the package's texts to the front, where they belong, an update's Expect
// records right after them.
void plan_record_names(Package& package);

// A File entry for `source` after checking that it is a regular file that
// can be read and stored; the stamp is its modification time unless given.
// An error says what is wrong with the source without naming it ("cannot
// read: it is a FIFO, not a regular file"): the caller names it as its user
// knows it.
Result<PackageEntry> file_entry(const std::filesystem::path& source,
                                RecordName name, std::optional<Stamp> stamp);

}  // namespace velk::pack
