#include "payload/record_table.h"

#include <strings.h>

#include "payload/codec.h"

namespace velk {
namespace {

constexpr unsigned kNamed = kind_bit(RecordKind::File) |
                            kind_bit(RecordKind::Touch) |
                            kind_bit(RecordKind::Directory) |
                            kind_bit(RecordKind::Delete) |
                            kind_bit(RecordKind::Execute);
constexpr unsigned kStamped =
    kind_bit(RecordKind::File) | kind_bit(RecordKind::Touch) |
    kind_bit(RecordKind::Directory) | kind_bit(RecordKind::Link);
constexpr unsigned kGivenModes =
    kind_bit(RecordKind::File) | kind_bit(RecordKind::Directory);

// Paths and command lines as POSIX sizes them: 4095 bytes and the
// terminator; one name 255 bytes.
constexpr uint16_t kLongest = 4095;
constexpr uint16_t kLongestName = 255;
constexpr uint16_t kLongestText = 255;

using enum KindRole;
using enum ValueForm;

constexpr RecordKindInfo kRecordKinds[] = {
    {RecordKind::Directory, "Directory", kFieldName, NameMeaning::Path, false,
     Original, None, 0, 0, 0},
    {RecordKind::KeepExisting, "KeepExisting", 0, NameMeaning::None, false,
     Original, None, 0, 0, 0},
    {RecordKind::Overwrite, "Overwrite", 0, NameMeaning::None, false, Original,
     None, 0, 0, 0},
    {RecordKind::Delete, "Delete", kFieldName, NameMeaning::Path, false,
     Original, None, 0, 0, 0},
    {RecordKind::File, "File", kFieldName | kFieldStamp | kFieldSize,
     NameMeaning::FileName, true, Original, None, 0, 0, 0},
    {RecordKind::Execute, "Execute", kFieldName, NameMeaning::CommandLine,
     false, Original, None, 0, 0, 0},
    {RecordKind::Touch, "Touch", kFieldName | kFieldStamp,
     NameMeaning::FileName, false, Original, None, 0, 0, 0},
    {RecordKind::Continued, "Continued", 0, NameMeaning::None, false,
     Continued, None, 0, 0, 0},
    {RecordKind::LongName, "LongName", 0, NameMeaning::None, false, Prefix,
     Name, kLongest, kNamed, 0},
    {RecordKind::Mode, "Mode", 0, NameMeaning::None, false, Prefix,
     Permissions, 2, kGivenModes, 0},
    {RecordKind::Stamp, "Stamp", 0, NameMeaning::None, false, Prefix, Seconds,
     8, kStamped, 0},
    {RecordKind::LinkTarget, "LinkTarget", 0, NameMeaning::None, false,
     Prefix, LinkPath, kLongest, kind_bit(RecordKind::Link), 0},
    {RecordKind::Link, "Link", 0, NameMeaning::FileName, false, Action,
     FileName, kLongestName, 0, 0},
    // Row 1 holds ten blanks and "VelkBBS-OS/2 v2.35 - " before the
    // description, row 2 eight blanks before the notice; no row may reach
    // column 80, where the line end would wrap. The completion line stands
    // alone on its row; a start name sits in "Installation complete. Type
    // NAME <─┘ to start.".
    {RecordKind::Description, "Description", 0, NameMeaning::None, false,
     PackageText, ScreenText, kLongestText, 0, 48},
    {RecordKind::Notice, "Notice", 0, NameMeaning::None, false, PackageText,
     ScreenText, kLongestText, 0, 71},
    {RecordKind::StartName, "StartName", 0, NameMeaning::None, false,
     PackageText, ScreenText, kLongestText, 0, 37},
    {RecordKind::CompletionLine, "CompletionLine", 0, NameMeaning::None, false,
     PackageText, ScreenText, kLongestText, 0, 79},
    {RecordKind::Codec, "Codec", 0, NameMeaning::None, false, Prefix,
     CodecValue, kCodecValueSize, kind_bit(RecordKind::File), 0},
    {RecordKind::BlockChecks, "BlockChecks", 0, NameMeaning::None, false,
     BlockStart, CheckList, kMaxBlockFiles * kCheckSize, 0, 0},
    {RecordKind::Seal, "Seal", 0, NameMeaning::None, false, Closing, SealValue,
     kSealValueSize, 0, 0},
};

}  // namespace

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

bool record_carries_data(const InstallRecord& record) {
  const RecordKindInfo* info = find_record_kind(record.kind);
  return info != nullptr && info->carries_data;
}

bool record_uses(const InstallRecord& record, RecordField field) {
  const RecordKindInfo* info = find_record_kind(record.kind);
  return info != nullptr && (info->fields & field) != 0;
}

bool is_original_kind(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  return info != nullptr && info->role == KindRole::Original;
}

}  // namespace velk
