#include "platform/win32/file_handles.h"

#include "platform/win32/win32_file_system.h"

namespace velk {

const wchar_t* last_part(const wchar_t* path) {
  const wchar_t* last = path;
  for (const wchar_t* p = path; *p != 0; ++p)
    if (*p == L'\\' || *p == L'/') last = p + 1;
  return last;
}

bool rename_in_place(HANDLE file, const wchar_t* name, bool replace) {
  union {
    FILE_RENAME_INFO info;
    char bytes[sizeof(FILE_RENAME_INFO) + kWidePathSize * sizeof(wchar_t)];
  } rename = {};
  size_t length = static_cast<size_t>(lstrlenW(name));
  if (length >= kWidePathSize) return false;
  // A name without a directory renames the file where it is.
  rename.info.ReplaceIfExists = replace ? TRUE : FALSE;
  rename.info.RootDirectory = nullptr;
  rename.info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  CopyMemory(rename.info.FileName, name, (length + 1) * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, &rename,
                                    sizeof rename) != 0;
}

DWORD attributes_of(HANDLE file) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    return INVALID_FILE_ATTRIBUTES;
  return basic.FileAttributes;
}

DWORD attributes_of_sole_file(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks > 1 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

bool set_attributes_of(HANDLE file, DWORD attributes) {
  // Times of 0 are left as they are; attributes of 0 would be too.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic,
                                    sizeof basic) != 0;
}

bool delete_through(HANDLE file) {
  FILE_DISPOSITION_INFO_EX posix = {};
  posix.Flags = FILE_DISPOSITION_FLAG_DELETE |
                FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (SetFileInformationByHandle(file, FileDispositionInfoEx, &posix,
                                 sizeof posix))
    return true;
  // Where that is not known (FAT, older systems): read-only cleared first,
  // and given back should the delete fail; never that of a file with other
  // names, whose attribute it is too (its delete fails).
  DWORD attributes = attributes_of_sole_file(file);
  bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only &&
      !set_attributes_of(file, attributes & ~FILE_ATTRIBUTE_READONLY))
    return false;
  FILE_DISPOSITION_INFO legacy = {TRUE};
  if (SetFileInformationByHandle(file, FileDispositionInfo, &legacy,
                                 sizeof legacy))
    return true;
  if (read_only) set_attributes_of(file, attributes);
  return false;
}

}  // namespace velk
