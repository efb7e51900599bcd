#include "platform/win32/win32_file_system.h"

#include "platform/packed_stamp.h"
#include "platform/win32/file_handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_names.h"

namespace velk {
namespace {

// The attributes the payload's system knows; every other one a file has
// (compressed, not indexed, ...) is left as it is.
constexpr DWORD kKnownAttributes = FILE_ATTRIBUTE_READONLY |
                                   FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A member's temporary name until it is complete: longer than any payload
// name, so that no record can name it; partial_name_number follows.
constexpr wchar_t kPartialPrefix[] = L".velk-partial-";
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
// The name itself, should it be a link; files are never inherited by the
// commands of Execute records (no security attributes say so).
constexpr DWORD kOwnName = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

bool is_link(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `attributes` with those the installer knows set as in `bits`; 0 for none.
DWORD with_known_bits(DWORD attributes, int bits) {
  DWORD kept = attributes & ~(kKnownAttributes | FILE_ATTRIBUTE_DIRECTORY |
                              FILE_ATTRIBUTE_NORMAL);
  return kept | (static_cast<DWORD>(bits) & kKnownAttributes);
}

HANDLE create(const wchar_t* path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, kShareAll, nullptr, disposition, kOwnName,
                     nullptr);
}

// The name `path` itself, a link or a directory too, opened to be looked
// at and changed through, never again by its name.
HANDLE hold(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                     OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Gives the file at `path` the attributes the installer knows as in
// `bits`, the others kept; never a link, nor a file with other names,
// whose attributes are theirs too.
bool set_known_attributes(const wchar_t* path, int bits) {
  HANDLE file = hold(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = attributes_of_sole_file(file);
  DWORD wanted = with_known_bits(attributes, bits);
  bool done = attributes != INVALID_FILE_ATTRIBUTES &&
              (wanted == with_known_bits(attributes,
                                         static_cast<int>(attributes)) ||
               set_attributes_of(file, wanted));
  CloseHandle(file);
  return done;
}

// Makes the file at `path` writable and visible, as a write leaves it;
// false when that is not this name's to change.
bool clear_read_only_and_hidden(const wchar_t* path, DWORD attributes) {
  constexpr DWORD kCleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  return (attributes & kCleared) == 0 ||
         set_known_attributes(path, static_cast<int>(attributes & ~kCleared));
}

// Removes the name `path` itself: a link, never what it leads to, or a
// file, read-only too; a directory that is not a link stays.
bool delete_name(const wchar_t* path) {
  HANDLE file = hold(path, DELETE | FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = attributes_of(file);
  bool deleted = attributes != INVALID_FILE_ATTRIBUTES &&
                 (!is_directory(attributes) || is_link(attributes)) &&
                 delete_through(file);
  CloseHandle(file);
  return deleted;
}

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr int64_t kFileTimeEpoch = 11644473600;
constexpr int64_t kLatestSeconds = 253402300799;  // 9999-12-31 23:59:59

bool file_time_of(int64_t seconds, FILETIME* out) {
  if (seconds < -kFileTimeEpoch || seconds > kLatestSeconds) return false;
  uint64_t ticks = static_cast<uint64_t>(seconds + kFileTimeEpoch) * 10000000u;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

// Sets the last-write time of `path` itself, a directory or a link, when
// it has the attribute `kind` (FILE_ATTRIBUTE_DIRECTORY or _REPARSE_POINT):
// whatever else has taken the name keeps its time.
int set_time_of_name(const wchar_t* path, int64_t seconds, DWORD kind) {
  FILETIME stamp;
  if (path == nullptr || !file_time_of(seconds, &stamp)) return -1;
  HANDLE held = hold(path, FILE_WRITE_ATTRIBUTES);
  if (held == INVALID_HANDLE_VALUE) return -1;
  DWORD attributes = attributes_of(held);
  bool done = attributes != INVALID_FILE_ATTRIBUTES &&
              (attributes & kind) != 0 &&
              SetFileTime(held, nullptr, nullptr, &stamp) != 0;
  CloseHandle(held);
  return done ? 0 : -1;
}

// Flags of CreateSymbolicLinkW that older headers may not name.
constexpr DWORD kLinkToDirectory = 0x1;
constexpr DWORD kLinkUnprivileged = 0x2;  // honoured in Developer Mode

}  // namespace

bool Win32FileSystem::to_wide(const char* path, wchar_t* out) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return path[0] != 0 &&
         utf16_from_utf8(path, reinterpret_cast<char16_t*>(out),
                         kWidePathSize);
}

const wchar_t* Win32FileSystem::wide_in(DirHandle dir, const char* name) {
  static wchar_t name_part[kWidePathSize];
  if (dir == kCurrentDir) return to_wide(name, wide_path_) ? wide_path_ : nullptr;
  int slot = static_cast<int>(dir);
  if (slot < 0 || slot >= kOpenDirectories || !directories_[slot].used ||
      !to_wide(name, name_part))
    return nullptr;
  wide_path_[0] = 0;
  if (!append_wide(wide_path_, kWidePathSize, directories_[slot].path) ||
      !append_wide(wide_path_, kWidePathSize, L"\\") ||
      !append_wide(wide_path_, kWidePathSize, name_part))
    return nullptr;
  return wide_path_;
}

const wchar_t* Win32FileSystem::wide_inside(const char* path) {
  if (wide(path) == nullptr) return nullptr;
  for (wchar_t* at = wide_path_; *at != 0; ++at) {
    if (*at != L'\\') continue;
    *at = 0;
    DWORD attributes = GetFileAttributesW(wide_path_);
    *at = L'\\';
    if (attributes != INVALID_FILE_ATTRIBUTES && is_link(attributes))
      return nullptr;
  }
  return wide_path_;
}

bool Win32FileSystem::path_from_payload(const char* name, char* out,
                                        size_t capacity) {
  return windows_path_from_payload(name, out, capacity);
}

bool Win32FileSystem::path_from_long_name(const char* name, char* out,
                                          size_t capacity) {
  return windows_path_from_long_name(name, false, out, capacity);
}

bool Win32FileSystem::path_exists(const char* path) {
  const wchar_t* name = wide(path);
  // The name itself: a link answers like a file, and nothing is opened.
  return name != nullptr &&
         GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

FileHandle Win32FileSystem::file_open(DirHandle dir, const char* name,
                                      OpenMode mode) {
  const wchar_t* path = wide_in(dir, name);
  if (path == nullptr) return kNoFile;
  switch (mode) {
    case OpenMode::Read:
      // Taken as it is: the installer's own file, wherever a link put it.
      return file_of(CreateFileW(path, GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    case OpenMode::WriteKeep:
      return open_for_writing(path, false);
    case OpenMode::WriteTruncate:
      return open_for_writing(path, true);
    case OpenMode::WriteWhole:
      return open_whole(path);
    case OpenMode::CreateNew:
      return file_of(create(path, kWriteAccess, CREATE_NEW));
  }
  return kNoFile;
}

FileHandle Win32FileSystem::open_for_writing(const wchar_t* path,
                                             bool truncate) {
  DWORD attributes = GetFileAttributesW(path);
  // Other names lead to the file: its attributes are theirs too.
  bool shared = false;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A link gives way to the file; a directory stays and fails the call.
    if (is_link(attributes)) {
      if (!delete_name(path)) return kNoFile;
    } else if (is_directory(attributes)) {
      return kNoFile;
    } else {
      shared = !clear_read_only_and_hidden(path, attributes);
    }
  }
  if (!shared) {
    HANDLE file = create(path, kWriteAccess, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    BY_HANDLE_FILE_INFORMATION info;
    // A device or a pipe that answers to the name is not written to, nor a
    // link put there meanwhile.
    bool plain = GetFileType(file) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(file, &info) &&
                 !is_link(info.dwFileAttributes);
    shared = plain && info.nNumberOfLinks > 1;
    if (plain && !shared && (!truncate || SetEndOfFile(file)))
      return file_of(file);
    CloseHandle(file);
    if (!shared) return kNoFile;
  }
  // A file with other names is replaced, not written through; one whose
  // contents are to be kept is left as it is, since a new file would lose
  // them under this name.
  if (!truncate || !delete_name(path)) return kNoFile;
  return file_of(create(path, kWriteAccess, CREATE_NEW));
}

FileHandle Win32FileSystem::open_whole(const wchar_t* path) {
  if (whole_ != INVALID_HANDLE_VALUE) return kNoFile;  // one at a time
  static wchar_t temporary[kWidePathSize];
  const wchar_t* name = last_part(path);
  size_t directory = static_cast<size_t>(name - path);
  if (directory >= kWidePathSize) return kNoFile;
  CopyMemory(temporary, path, directory * sizeof(wchar_t));
  temporary[directory] = 0;
  whole_name_[0] = 0;
  if (!append_wide(temporary, kWidePathSize, kPartialPrefix) ||
      !append_decimal(temporary, kWidePathSize, partial_name_number(name)) ||
      !append_wide(whole_name_, kWidePathSize, name))
    return kNoFile;
  DWORD access = kWriteAccess | DELETE;
  HANDLE file = create(temporary, access, CREATE_NEW);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // Left by a run that was interrupted: it was never complete.
    HANDLE left = create(temporary, DELETE | FILE_READ_ATTRIBUTES |
                                        FILE_WRITE_ATTRIBUTES,
                         OPEN_EXISTING);
    if (left != INVALID_HANDLE_VALUE) {
      delete_through(left);
      CloseHandle(left);
    }
    file = create(temporary, access, CREATE_NEW);
  }
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  whole_ = file;
  return file_of(file);
}

void Win32FileSystem::drop_whole() { whole_ = INVALID_HANDLE_VALUE; }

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
    if (!WriteFile(handle_of(file), at + done, want, &put, nullptr) ||
        put == 0)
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
  HANDLE handle = handle_of(file);
  if (handle == whole_) {
    // Never complete: the temporary goes, the name stays as it was.
    delete_through(handle);
    drop_whole();
  }
  return CloseHandle(handle) ? 0 : -1;
}

int Win32FileSystem::file_commit(FileHandle file) {
  HANDLE handle = handle_of(file);
  if (whole_ == INVALID_HANDLE_VALUE || handle != whole_) return -1;
  // On the disk before it has the name: after a power cut the name holds
  // the whole file or nothing.
  bool done = FlushFileBuffers(handle) &&
              rename_in_place(handle, whole_name_, true);
  if (!done) delete_through(handle);
  done = CloseHandle(handle) && done;
  drop_whole();
  return done ? 0 : -1;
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

int Win32FileSystem::file_set_exact_time(FileHandle file, int64_t seconds) {
  FILETIME stamp;
  if (!file_time_of(seconds, &stamp)) return -1;
  return SetFileTime(handle_of(file), nullptr, nullptr, &stamp) ? 0 : -1;
}

int Win32FileSystem::file_set_permissions(FileHandle, unsigned) { return 0; }

int Win32FileSystem::dir_set_permissions(DirHandle, unsigned) { return 0; }

int Win32FileSystem::dir_set_exact_time(DirHandle dir, int64_t seconds) {
  int slot = static_cast<int>(dir);
  const wchar_t* path = L".";
  if (dir != kCurrentDir) {
    if (slot < 0 || slot >= kOpenDirectories || !directories_[slot].used)
      return -1;
    path = directories_[slot].path;
  }
  return set_time_of_name(path, seconds, FILE_ATTRIBUTE_DIRECTORY);
}

int Win32FileSystem::dir_depth(DirHandle dir) {
  if (dir == kCurrentDir) return 0;
  int slot = static_cast<int>(dir);
  if (slot < 0 || slot >= kOpenDirectories || !directories_[slot].used)
    return -1;
  // dir_open found every level to be a directory and not a link: the path
  // as written is where it lies.
  const wchar_t* path = directories_[slot].path;
  if (path[0] == L'\\' || path[0] == L'/' || (path[0] != 0 && path[1] == L':'))
    return -1;
  int depth = 0;
  for (const wchar_t* part = path; *part != 0;) {
    const wchar_t* end = part;
    while (*end != 0 && *end != L'\\' && *end != L'/') ++end;
    size_t length = static_cast<size_t>(end - part);
    if (length == 2 && part[0] == L'.' && part[1] == L'.') {
      if (--depth < 0) return -1;
    } else if (length > 0 && !(length == 1 && part[0] == L'.')) {
      ++depth;
    }
    part = *end == 0 ? end : end + 1;
  }
  return depth;
}

int Win32FileSystem::link_create(DirHandle dir, const char* name,
                                 const char* target, bool replace) {
  static wchar_t link[kWidePathSize];
  static wchar_t wide_target[kWidePathSize];
  static wchar_t seen_from_link[kWidePathSize];
  static char native_target[kNativePathSize];
  const wchar_t* path = wide_in(dir, name);
  if (path == nullptr ||
      !windows_path_from_long_name(target, true, native_target,
                                   sizeof native_target) ||
      !to_wide(native_target, wide_target))
    return -1;
  link[0] = 0;
  if (!append_wide(link, kWidePathSize, path)) return -1;
  if (GetFileAttributesW(link) != INVALID_FILE_ATTRIBUTES) {
    if (!replace) return kLinkKept;
    // A link or a file goes, a directory stays.
    if (!delete_name(link)) return -1;
  }
  // A link to a directory is a directory link on Windows: the target is
  // looked at from the link's directory.
  DWORD flags = 0;
  const wchar_t* last = last_part(link);
  size_t directory = static_cast<size_t>(last - link);
  CopyMemory(seen_from_link, link, directory * sizeof(wchar_t));
  seen_from_link[directory] = 0;
  if (append_wide(seen_from_link, kWidePathSize, wide_target)) {
    DWORD found = GetFileAttributesW(seen_from_link);
    if (found != INVALID_FILE_ATTRIBUTES && is_directory(found))
      flags = kLinkToDirectory;
  }
  if (CreateSymbolicLinkW(link, wide_target, flags | kLinkUnprivileged))
    return 0;
  // Systems before Developer Mode refuse the flag they do not know.
  if (GetLastError() == ERROR_INVALID_PARAMETER &&
      CreateSymbolicLinkW(link, wide_target, flags))
    return 0;
  return -1;
}

int Win32FileSystem::link_set_exact_time(DirHandle dir, const char* name,
                                         int64_t seconds) {
  return set_time_of_name(wide_in(dir, name), seconds,
                          FILE_ATTRIBUTE_REPARSE_POINT);
}

int64_t Win32FileSystem::path_file_size(DirHandle dir, const char* name) {
  const wchar_t* path = wide_in(dir, name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path == nullptr ||
      !GetFileAttributesExW(path, GetFileExInfoStandard, &data))
    return -1;
  // A link is nothing a write would keep: the write replaces it.
  if (is_link(data.dwFileAttributes)) return -1;
  if (is_directory(data.dwFileAttributes)) return kNotAFile;
  return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

int Win32FileSystem::path_get_attributes(DirHandle dir, const char* name) {
  const wchar_t* path = wide_in(dir, name);
  if (path == nullptr) return -1;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return static_cast<int>(attributes &
                          (kKnownAttributes | FILE_ATTRIBUTE_DIRECTORY));
}

int Win32FileSystem::path_set_attributes(DirHandle dir, const char* name,
                                         int bits) {
  const wchar_t* path = wide_in(dir, name);
  return path != nullptr && set_known_attributes(path, bits) ? 0 : -1;
}

int Win32FileSystem::path_delete(const char* path) {
  const wchar_t* name = wide_inside(path);
  if (name == nullptr) return -1;
  if (delete_name(name)) return 0;
  // Nothing has the name: what the Delete asked for holds already.
  bool gone = GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES &&
              (GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND);
  return gone ? kNothingThere : -1;
}

int Win32FileSystem::dir_create(const char* path) {
  const wchar_t* name = wide_inside(path);
  if (name == nullptr) return -1;
  if (CreateDirectoryW(name, nullptr)) return 0;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  // A link where the directory belongs gives way to it.
  DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || !is_link(attributes) ||
      !delete_name(name))
    return -1;
  return CreateDirectoryW(name, nullptr) ? 0 : -1;
}

int Win32FileSystem::dir_remove(const char* path) {
  const wchar_t* name = wide_inside(path);
  if (name == nullptr) return -1;
  // Only a directory of its own: a link to one stays, and so does what it
  // leads to. RemoveDirectoryW refuses one that is not empty.
  DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || !is_directory(attributes) ||
      is_link(attributes))
    return -1;
  return RemoveDirectoryW(name) ? 0 : -1;
}

FileHandle Win32FileSystem::file_open_installed(const char* path,
                                                Standing* standing) {
  const wchar_t* name = wide_inside(path);
  DWORD attributes =
      name != nullptr ? GetFileAttributesW(name) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A path this system cannot spell, or one through a link, cannot be
    // looked up.
    DWORD error = name != nullptr ? GetLastError() : ERROR_ACCESS_DENIED;
    *standing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                    ? Standing::Nothing
                    : Standing::Unreadable;
    return kNoFile;
  }
  *standing = Standing::NotAFile;
  if (is_link(attributes) || is_directory(attributes)) return kNoFile;
  // The name itself, should a link have been put there meanwhile.
  HANDLE file = create(name, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    *standing = Standing::Unreadable;
    return kNoFile;
  }
  // A device or a pipe that answers to the name is not read.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &info) ||
      is_link(info.dwFileAttributes) || is_directory(info.dwFileAttributes)) {
    CloseHandle(file);
    return kNoFile;
  }
  *standing = Standing::File;
  return file_of(file);
}

long Win32FileSystem::user_file_read(const char* path, void* buffer,
                                     size_t capacity) {
  Standing standing = Standing::Nothing;
  FileHandle file = file_open_installed(path, &standing);
  if (file == kNoFile) return standing == Standing::Nothing ? -1 : kNotAFile;
  long got = file_read_at(file, 0, buffer, capacity);
  CloseHandle(handle_of(file));
  return got < 0 ? kNotAFile : got;
}

FileHandle Win32FileSystem::dir_lock(bool* busy) {
  // Adding to the directory is an access that share modes govern: a second
  // handle asking for it while this one shares no writing is refused. The
  // run's own files and commands never open the directory so.
  HANDLE held = CreateFileW(L".", FILE_ADD_SUBDIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  *busy = held == INVALID_HANDLE_VALUE &&
          GetLastError() == ERROR_SHARING_VIOLATION;
  return file_of(held);
}

DirHandle Win32FileSystem::dir_open(const char* path) {
  int slot = 0;
  while (slot < kOpenDirectories && directories_[slot].used) ++slot;
  if (slot == kOpenDirectories) return kNoDir;
  OpenDirectory& opened = directories_[slot];
  if (!to_wide(path, opened.path)) return kNoDir;
  opened.level_count = 0;
  opened.used = true;
  // Each directory on the way is opened as itself, found to be a directory
  // and not a link, and held without sharing delete: none of them can be
  // renamed or removed until dir_close.
  static wchar_t level[kWidePathSize];
  size_t length = static_cast<size_t>(lstrlenW(opened.path));
  for (size_t end = 0; end <= length; ++end) {
    wchar_t c = opened.path[end];
    if (c != 0 && c != L'\\') continue;
    CopyMemory(level, opened.path, end * sizeof(wchar_t));
    level[end] = 0;
    const wchar_t* part = last_part(level);
    if (part[0] == 0 || lstrcmpW(part, L".") == 0) continue;
    if (opened.level_count == kHeldLevels) break;
    HANDLE held = CreateFileW(
        level, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) break;
    opened.levels[opened.level_count++] = held;
    DWORD attributes = attributes_of(held);
    // Its name is looked at too: Wine opens what a link to a directory
    // leads to, and shows the link only by its name.
    if (attributes == INVALID_FILE_ATTRIBUTES || !is_directory(attributes) ||
        is_link(attributes) || is_link(GetFileAttributesW(level)))
      break;
    if (c == 0) return static_cast<DirHandle>(slot);
  }
  // "." needs nothing held: the process holds its current directory.
  if (lstrcmpW(last_part(opened.path), L".") == 0 &&
      opened.level_count == 0 && GetFileAttributesW(opened.path) !=
                                     INVALID_FILE_ATTRIBUTES)
    return static_cast<DirHandle>(slot);
  dir_close(static_cast<DirHandle>(slot));
  return kNoDir;
}

void Win32FileSystem::dir_close(DirHandle dir) {
  int slot = static_cast<int>(dir);
  if (slot < 0 || slot >= kOpenDirectories || !directories_[slot].used)
    return;
  OpenDirectory& opened = directories_[slot];
  for (int i = 0; i < opened.level_count; ++i) CloseHandle(opened.levels[i]);
  opened.level_count = 0;
  opened.used = false;
}

}  // namespace velk
