/*
 * Holds the constant table of record kinds and answers questions about a kind by a linear search
 * of it, by number or by case-insensitive name. Each query gives a false answer for a kind with no
 * row, so such a kind has no data, no used fields and no original role. A compile-time check ties
 * the PackageText rows to TextRole, which lets package_text_kind return a reference without
 * testing for null.
 */
#include "payload/record_table.h"

#include <strings.h>

#include "payload/codec.h"
#include "payload/expectation.h"

namespace velk {
namespace {

// The kinds a LongName may stand before, as its applies_to mask; every kind is at most 25, so each
// bit fits in 32 bits.
constexpr unsigned kNamed =
    kind_bit(RecordKind::File) | kind_bit(RecordKind::Touch) |
    kind_bit(RecordKind::Directory) | kind_bit(RecordKind::Delete) |
    kind_bit(RecordKind::Execute);
// The kinds a Stamp may stand before; Link is among them though its row has no kFieldStamp.
constexpr unsigned kStamped =
    kind_bit(RecordKind::File) | kind_bit(RecordKind::Touch) |
    kind_bit(RecordKind::Directory) | kind_bit(RecordKind::Link);
// The kinds a Mode may stand before.
constexpr unsigned kGivenModes =
    kind_bit(RecordKind::File) | kind_bit(RecordKind::Directory);

// Paths and command lines as POSIX sizes them: 4095 bytes and the
// terminator; one name 255 bytes.
constexpr uint16_t kLongest = 4095;
constexpr uint16_t kLongestName = 255;
constexpr uint16_t kLongestText = 255;

using enum KindRole;
using enum ValueForm;

// Searches take the first matching row, so each kind number and name appears once. Original rows
// leave applies_to and max_value at 0, and File alone sets carries_data. For example,
// find_record_kind(13) returns the Stamp row: a Prefix whose value is at most 8 bytes, allowed
// before File, Touch, Directory and Link.
constexpr RecordKindInfo kRecordKinds[] = {
    {"Directory", 0, RecordKind::Directory, 0, kFieldName, NameMeaning::Path,
     false, Original, None, 0},
    {"KeepExisting", 0, RecordKind::KeepExisting, 0, 0, NameMeaning::None,
     false, Original, None, 0},
    {"Overwrite", 0, RecordKind::Overwrite, 0, 0, NameMeaning::None, false,
     Original, None, 0},
    {"Delete", 0, RecordKind::Delete, 0, kFieldName, NameMeaning::Path, false,
     Original, None, 0},
    {"File", 0, RecordKind::File, 0, kFieldName | kFieldStamp | kFieldSize,
     NameMeaning::FileName, true, Original, None, 0},
    {"Execute", 0, RecordKind::Execute, 0, kFieldName, NameMeaning::CommandLine,
     false, Original, None, 0},
    {"Touch", 0, RecordKind::Touch, 0, kFieldName | kFieldStamp,
     NameMeaning::FileName, false, Original, None, 0},
    {"Continued", 0, RecordKind::Continued, 0, 0, NameMeaning::None, false,
     Continued, None, 0},
    {"LongName", kNamed, RecordKind::LongName, kLongest, 0, NameMeaning::None,
     false, Prefix, Name, 0},
    {"Mode", kGivenModes, RecordKind::Mode, 2, 0, NameMeaning::None, false,
     Prefix, Permissions, 0},
    {"Stamp", kStamped, RecordKind::Stamp, 8, 0, NameMeaning::None, false,
     Prefix, Seconds, 0},
    {"LinkTarget", kind_bit(RecordKind::Link), RecordKind::LinkTarget, kLongest,
     0, NameMeaning::None, false, Prefix, LinkPath, 0},
    {"Link", 0, RecordKind::Link, kLongestName, 0, NameMeaning::FileName, false,
     Action, FileName, 0},
    // Row 1 holds ten blanks, then the original's "VelkBBS-OS/2 v2.35 - "
    // or a Title and " - ", then the description; row 2 eight blanks before
    // the notice; no row may reach column 80, where the line end would
    // wrap. A Title leaves at least the " - " room on its row; with a
    // description, the two share it (the builder holds them to it, the
    // screen cuts the description). The completion line stands alone on
    // its row; a start name sits in "Installation complete. Type NAME <─┘
    // to start.".
    {"Description", 0, RecordKind::Description, kLongestText, 0,
     NameMeaning::None, false, PackageText, ScreenText, 48,
     TextRole::Description},
    {"Notice", 0, RecordKind::Notice, kLongestText, 0, NameMeaning::None, false,
     PackageText, ScreenText, 71, TextRole::Notice},
    {"StartName", 0, RecordKind::StartName, kLongestText, 0, NameMeaning::None,
     false, PackageText, ScreenText, 37, TextRole::StartName},
    {"CompletionLine", 0, RecordKind::CompletionLine, kLongestText, 0,
     NameMeaning::None, false, PackageText, ScreenText, 79,
     TextRole::CompletionLine},
    {"Codec", kind_bit(RecordKind::File), RecordKind::Codec, kCodecValueSize,
     0, NameMeaning::None, false, Prefix, CodecValue, 0},
    {"BlockChecks", 0, RecordKind::BlockChecks, kMaxBlockFiles * kCheckSize, 0,
     NameMeaning::None, false, BlockStart, CheckList, 0},
    {"Seal", 0, RecordKind::Seal, kProgramSealValueSize, 0, NameMeaning::None, false,
     Closing, SealValue, 0},
    {"Expect", 0, RecordKind::Expect, kLongest, 0,
     NameMeaning::None, false, Expectation, ExpectationValue, 0},
    {"RemoveDirectory", 0, RecordKind::RemoveDirectory, kLongest, 0,
     NameMeaning::Path, false, Action, PathName, 0},
    {"Title", 0, RecordKind::Title, kLongestText, 0, NameMeaning::None, false,
     PackageText, ScreenText, 66, TextRole::Title},
};

// The role test is needed because rows that are not PackageText keep the default text, Title, and
// would otherwise match it.
constexpr const RecordKindInfo* text_row(TextRole role) {
  for (const RecordKindInfo& info : kRecordKinds)
    if (info.role == PackageText && info.text == role) return &info;
  return nullptr;
}

// Each role from 0 to 4 must have a row, and no row may hold role 5; a TextRole added with a row
// but without raising kPackageTexts fails the build.
constexpr bool every_text_has_a_row() {
  for (int role = 0; role < kPackageTexts; ++role)
    if (text_row(static_cast<TextRole>(role)) == nullptr) return false;
  return text_row(static_cast<TextRole>(kPackageTexts)) == nullptr;
}
static_assert(every_text_has_a_row(), "one row for each TextRole");

}  // namespace

// Null for kinds such as 0, 1, 3 or anything above 25.
const RecordKindInfo* find_record_kind(uint16_t kind) {
  for (const RecordKindInfo& info : kRecordKinds)
    if (static_cast<uint16_t>(info.kind) == kind) return &info;
  return nullptr;
}

const RecordKindInfo* find_record_kind_named(const char* name) {
  for (const RecordKindInfo& info : kRecordKinds)
    if (strcasecmp(info.name, name) == 0) return &info;
  return nullptr;
}

bool is_kind(const InstallRecord& record, RecordKind kind) {
  return record.kind == static_cast<uint16_t>(kind);
}

// False for an unknown kind and for every row but File's.
bool record_carries_data(const InstallRecord& record) {
  const RecordKindInfo* info = find_record_kind(record.kind);
  return info != nullptr && info->carries_data;
}

// A test of one field bit: a Touch uses kFieldStamp but not kFieldSize.
bool record_uses(const InstallRecord& record, RecordField field) {
  const RecordKindInfo* info = find_record_kind(record.kind);
  return info != nullptr && (info->fields & field) != 0;
}

// True only for kinds 2, 4, 5, 6, 7, 8 and 9.
bool is_original_kind(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  return info != nullptr && info->role == KindRole::Original;
}

const RecordKindInfo& package_text_kind(TextRole role) {
  // The static_assert above guarantees a row for every role from 0 to 4, so this pointer is not
  // null for those.
  return *text_row(role);
}

}  // namespace velk
