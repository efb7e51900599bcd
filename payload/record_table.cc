#include "payload/record_table.h"

#include <strings.h>

namespace velk {
namespace {

constexpr RecordKindInfo kRecordKinds[] = {
    {RecordKind::Directory, "Directory", kFieldName, NameMeaning::Path, false},
    {RecordKind::KeepExisting, "KeepExisting", 0, NameMeaning::None, false},
    {RecordKind::Overwrite, "Overwrite", 0, NameMeaning::None, false},
    {RecordKind::Delete, "Delete", kFieldName, NameMeaning::Path, false},
    {RecordKind::File, "File", kFieldName | kFieldStamp | kFieldSize,
     NameMeaning::FileName, true},
    {RecordKind::Execute, "Execute", kFieldName, NameMeaning::CommandLine,
     false},
    {RecordKind::Touch, "Touch", kFieldName | kFieldStamp,
     NameMeaning::FileName, false},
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

}  // namespace velk
