// The one table of record kinds: what each is called, which fields it uses
// and whether data follows it. The installer's walk, the structure check,
// the builder, list and extract all read it, so a new kind is one new row.
#pragma once

#include <stdint.h>

#include "payload/format.h"

namespace velk {

enum class RecordKind : uint16_t {
  Directory = 2,
  KeepExisting = 4,
  Overwrite = 5,
  Delete = 6,
  File = 7,
  Execute = 8,
  Touch = 9,
};

// The fields of a record that mean something for its kind; the others are
// written as 0 and never read.
enum RecordField : unsigned {
  kFieldName = 1u << 0,   // a name, a path or a command line
  kFieldStamp = 1u << 1,  // the packed date and time
  kFieldSize = 1u << 2,   // the count of data bytes behind the record
};

// What `name` holds, which also tells how a listing shows it.
enum class NameMeaning : uint8_t {
  None,
  FileName,     // a file inside the destination directory
  Path,         // relative to the directory the installer started in
  CommandLine,  // run by the command interpreter
};

struct RecordKindInfo {
  RecordKind kind;
  const char* name;  // as scripts and listings spell it
  unsigned fields;   // RecordField bits
  NameMeaning name_meaning;
  bool carries_data;  // `size` bytes of member data follow the record
};

// The row for `kind`, or null for a kind the installer passes over.
const RecordKindInfo* find_record_kind(uint16_t kind);
// The row for a kind spelt `name` (case-insensitive), or null.
const RecordKindInfo* find_record_kind_named(const char* name);

bool is_kind(const InstallRecord& record, RecordKind kind);
// True only for the kinds that carry data: every other record, ignored
// ones included, is its 26 bytes and nothing more.
bool record_carries_data(const InstallRecord& record);
bool record_uses(const InstallRecord& record, RecordField field);

}  // namespace velk
