// The one table of record kinds: what each is called, which fields it uses,
// whether data follows it, and for the extension kinds what their value is
// and where they may stand. The installer's walk, the structure check, the
// builder, list, extract and the fuzz targets all read it, so a new kind is
// one new row.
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
  // The extensions (extension.h): kinds the original format passes over,
  // told apart from stray records of the same kinds by their signature.
  Continued = 10,
  LongName = 11,
  Mode = 12,
  Stamp = 13,
  LinkTarget = 14,
  Link = 15,
  Description = 16,
  Notice = 17,
  StartName = 18,
  CompletionLine = 19,
  // How members are kept (codec.h): compressed in solid blocks, checked.
  Codec = 20,
  BlockChecks = 21,
  Seal = 22,
  // Updates built from two releases (expectation.h).
  Expect = 23,
  RemoveDirectory = 24,
  // The package's title, in place of the original's product and version.
  Title = 25,
};

// The fields of a record that mean something for its kind; the others are
// written as 0 and never read.
enum RecordField : unsigned {
  kFieldName = 1u << 0,   // a name, a path or a command line
  kFieldStamp = 1u << 1,  // the packed date and time
  kFieldSize = 1u << 2,   // the count of data bytes behind the record
};

// What a name holds, which also tells how a listing shows it and which
// rules a long name for it keeps.
enum class NameMeaning : uint8_t {
  None,
  FileName,     // one name inside the destination directory
  Path,         // relative to the directory the installer started in
  CommandLine,  // run by the command interpreter
};

// What a kind is to the walk.
enum class KindRole : uint8_t {
  Original,     // a record of the original format
  Continued,    // more bytes of the value that the record before began
  Prefix,       // a value for the record right after its sequence
  Action,       // an extension that is carried out itself
  PackageText,  // one of the package's own texts, before every other record
  BlockStart,   // the first record of a solid block's content
  Closing,      // the payload's last record
  // What the install directory must hold before anything is done: right
  // after the package texts, before every other record.
  Expectation,
};

// Which of the package's own texts a PackageText kind is: its place in
// every list of them (the reader's, the screen's, the builder's), in the
// order a listing shows them.
enum class TextRole : uint8_t {
  Title,
  Description,
  Notice,
  StartName,
  CompletionLine,
};
inline constexpr int kPackageTexts = 5;

// What an extension's value holds, and so how the check validates it.
enum class ValueForm : uint8_t {
  None,
  Name,         // UTF-8 for the next record's name, by its NameMeaning
  Permissions,  // 16 bits, little-endian: 07777 at most
  Seconds,      // 64 bits, little-endian, signed: since 1970-01-01 UTC
  LinkPath,     // UTF-8: where a symbolic link points, relative
  FileName,     // UTF-8: one name inside the destination directory
  ScreenText,   // UTF-8: a line of the screen, no controls
  CodecValue,   // 12 bytes: how the next File's data is kept (codec.h)
  CheckList,    // 4 bytes a File record of the block, in order
  SealValue,    // 12 or 16 bytes: what the payload's chain and the program
                // in front of it must be (codec.h)
  PathName,     // UTF-8: a path relative to the install directory
  ExpectationValue,  // a state, a size, an XXH64 and a path (expectation.h)
};

// Laid out small: the stub carries this table.
struct RecordKindInfo {
  const char* name;  // as scripts and listings spell it
  // Prefix: the kinds it may stand before (kind_bit of each).
  uint32_t applies_to;
  RecordKind kind;
  uint16_t max_value;  // value bytes at most
  uint8_t fields;      // RecordField bits
  NameMeaning name_meaning;
  bool carries_data;  // `size` bytes of member data follow the record
  KindRole role;
  ValueForm value;
  // PackageText: the columns the screen has for it.
  uint8_t max_columns;
  // PackageText: which text it is.
  TextRole text = TextRole::Title;
};

constexpr unsigned kind_bit(RecordKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

// The row for `kind`, or null for a kind the installer passes over.
const RecordKindInfo* find_record_kind(uint16_t kind);
// The row for a kind spelt `name` (case-insensitive), or null.
const RecordKindInfo* find_record_kind_named(const char* name);

bool is_kind(const InstallRecord& record, RecordKind kind);
// True only for the kinds that carry data: every other record, ignored
// ones included, is its 26 bytes and nothing more.
bool record_carries_data(const InstallRecord& record);
bool record_uses(const InstallRecord& record, RecordField field);
// A kind of the original format that the installer carries out.
bool is_original_kind(uint16_t kind);
// The row of the package text `role`.
const RecordKindInfo& package_text_kind(TextRole role);

}  // namespace velk
