#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include "platform/packed_stamp.h"
#include "platform/win32/windows_names.h"

namespace velk {
namespace {

// The attributes the payload's system knows; every other one a file has
// (compressed, not indexed, ...) is left as it is.
constexpr DWORD kKnownAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}

FileHandle file_of(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE
             ? kNoFile
             : static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

const wchar_t* Win32FileSystem::wide(const char* path) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  if (!utf16_from_utf8(path, reinterpret_cast<char16_t*>(wide_path_),
                       kWidePathSize))
    return nullptr;
  return wide_path_;
}

bool Win32FileSystem::path_from_payload(const char* name, char* out,
                                        size_t capacity) {
  return windows_path_from_payload(name, out, capacity);
}

FileHandle Win32FileSystem::file_open(const char* path, OpenMode mode) {
  const wchar_t* name = wide(path);
  if (name == nullptr || name[0] == 0) return kNoFile;
  DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_WRITE;
  DWORD disposition = mode == OpenMode::Read ? OPEN_EXISTING : OPEN_ALWAYS;
  // Sharing unrestricted, and handles not inherited: the commands of
  // Execute records have no business with our files.
  HANDLE file = CreateFileW(name, access, kShareAll, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  // Truncated here rather than by CREATE_ALWAYS, which fails on a hidden
  // file and would replace the attributes of the one it opens.
  if (mode == OpenMode::WriteTruncate && !SetEndOfFile(file)) {
    CloseHandle(file);
    return kNoFile;
  }
  return file_of(file);
}

long Win32FileSystem::file_read_at(FileHandle file, int64_t offset,
                                   void* buffer, size_t count) {
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    uint64_t where = static_cast<uint64_t>(offset) + done;
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(where);
    position.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD want = count - done > 0x40000000 ? 0x40000000
                                           : static_cast<DWORD>(count - done);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), at + done, want, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long>(done);
}

long Win32FileSystem::file_write(FileHandle file, const void* buffer,
                                 size_t count) {
  const char* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD want = count - done > 0x40000000 ? 0x40000000
                                           : static_cast<DWORD>(count - done);
    DWORD put = 0;
    if (!WriteFile(handle_of(file), at + done, want, &put, nullptr) || put == 0)
      return done > 0 ? static_cast<long>(done) : -1;
    done += put;
  }
  return static_cast<long>(done);
}

int64_t Win32FileSystem::file_length(FileHandle file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size)) return -1;
  return size.QuadPart;
}

int Win32FileSystem::file_close(FileHandle file) {
  return CloseHandle(handle_of(file)) ? 0 : -1;
}

int Win32FileSystem::file_set_write_time(FileHandle file, uint16_t date,
                                         uint16_t time) {
  if (!stamp_is_possible(date, time)) return -1;
  StampFields fields = unpack_stamp(date, time);
  SYSTEMTIME local = {};
  local.wYear = static_cast<WORD>(fields.year);
  local.wMonth = static_cast<WORD>(fields.month);
  local.wDay = static_cast<WORD>(fields.day);
  local.wHour = static_cast<WORD>(fields.hour);
  local.wMinute = static_cast<WORD>(fields.minute);
  local.wSecond = static_cast<WORD>(fields.second);
  // The zone's rules for that day, summer time included, not the offset
  // in force today (as LocalFileTimeToFileTime would take).
  SYSTEMTIME universal;
  FILETIME stamp;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
      !SystemTimeToFileTime(&universal, &stamp))
    return -1;
  return SetFileTime(handle_of(file), nullptr, nullptr, &stamp) ? 0 : -1;
}

int Win32FileSystem::path_get_attributes(const char* path) {
  const wchar_t* name = wide(path);
  if (name == nullptr) return -1;
  DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return static_cast<int>(attributes &
                          (kKnownAttributes | FILE_ATTRIBUTE_DIRECTORY));
}

int Win32FileSystem::path_set_attributes(const char* path, int bits) {
  const wchar_t* name = wide(path);
  if (name == nullptr) return -1;
  DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  // Directory is a kind and normal the absence of the others: neither is
  // set together with anything.
  DWORD current = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY |
                                                   FILE_ATTRIBUTE_NORMAL);
  DWORD wanted = (current & ~kKnownAttributes) |
                 (static_cast<DWORD>(bits) & kKnownAttributes);
  if (wanted == current) return 0;
  return SetFileAttributesW(name, wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)
             ? 0
             : -1;
}

int Win32FileSystem::path_delete(const char* path) {
  const wchar_t* name = wide(path);
  return name != nullptr && DeleteFileW(name) ? 0 : -1;
}

int Win32FileSystem::dir_create(const char* path) {
  const wchar_t* name = wide(path);
  return name != nullptr && CreateDirectoryW(name, nullptr) ? 0 : -1;
}

}  // namespace velk
