// Deleting the installer's own file at the end of a run.
//
// Windows keeps the file of a running program mapped as its image, and the
// file systems refuse to delete a file with a mapped image: DeleteFileW,
// a delete disposition and FILE_FLAG_DELETE_ON_CLOSE all fail while the
// installer runs. Two ways remain, tried in this order:
//
// 1. A POSIX-semantics delete disposition (Windows 10 1809 and later, on
//    NTFS), through delete_through. The name goes at once; the data stays
//    for the image and every open handle until the process ends, then the
//    file system frees it. The image check that DeleteFileW asks for with
//    FILE_DISPOSITION_FLAG_FORCE_IMAGE_SECTION_CHECK is not asked for.
//    (delete_through's plain delete disposition comes next; a file system
//    that takes it deletes the file as the process ends.)
// 2. Where that is refused (FAT and exFAT volumes, network shares, older
//    systems, Wine), the file is renamed aside in its own directory (a
//    running program's file may be renamed) and the system's cmd.exe is
//    started, detached, to delete the renamed file once the installer has
//    ended. It learns of the end through a pipe whose only writing end the
//    installer holds: its read returns when the installer's handles close,
//    and it tries the delete until the image is gone too, a bounded number
//    of times. If it cannot be started, the file gets its name back.
//
// Why this is safe: both ways act through a handle that was first proved
// to be the file the installer opened as itself (same volume, same file
// id), never through a name that something else may have taken. The
// helper deletes only the renamed file, by a name the installer made
// unique in that directory, passed in its environment (never parsed as
// part of a command line) and quoted where cmd.exe reads it. It is the
// system directory's cmd.exe, not COMSPEC or PATH, it runs with AutoRun
// off, in the system directory, inherits only its pipe and NUL, and writes
// nothing anywhere. What can be left behind is the renamed file, when the
// machine stops between the rename and the helper's delete, or when
// something else keeps the file open past the helper's tries.
#include <windows.h>

#include "platform/win32/file_handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_file_system.h"

namespace velk {
namespace {

// How many times the helper tries the delete once the installer's handles
// are gone; each try that fails is quick, as is the unmapping of an ended
// program's image.
constexpr int kHelperTries = 2000;
constexpr wchar_t kHelperVariable[] = L"VELK_LEFT_BEHIND";

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return GetFileInformationByHandle(a, &first) &&
         GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// A name for the renamed file that says what it is, unique to this run.
void aside_name(wchar_t* out, unsigned attempt) {
  out[0] = 0;
  append_wide(out, kWidePathSize, L"velk-install-");
  append_decimal(out, kWidePathSize, GetCurrentProcessId());
  append_wide(out, kWidePathSize, L"-");
  append_decimal(out, kWidePathSize, attempt);
  append_wide(out, kWidePathSize, L".deleted");
}

// Starts the helper that deletes `left_behind` (a full path) once this
// process is gone. On success `wait_end` is the pipe's writing end, to be
// kept open until the process ends.
bool start_helper(const wchar_t* left_behind, HANDLE* wait_end) {
  static wchar_t interpreter[kWidePathSize];
  if (!system_interpreter_path(interpreter, kWidePathSize)) return false;
  static wchar_t directory[kWidePathSize];
  if (GetSystemDirectoryW(directory, kWidePathSize) == 0) return false;

  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE read_end;
  HANDLE write_end;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return false;
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);

  // The helper inherits these two handles and nothing else of ours, such
  // as a pipe our parent reads our output from.
  HANDLE handed[2] = {read_end, nothing};
  alignas(8) static char list_space[256];
  SIZE_T list_size = sizeof list_space;
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_space);
  bool listed =
      nothing != INVALID_HANDLE_VALUE &&
      InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                handed, sizeof handed, nullptr, nullptr);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = read_end;
  startup.StartupInfo.hStdOutput = nothing;
  startup.StartupInfo.hStdError = nothing;
  startup.lpAttributeList = list;

  // set /p returns when the pipe ends; then the delete is tried until the
  // file is gone or the tries run out. (Written in the forms that Wine's
  // cmd.exe reads as Windows' does.)
  static wchar_t command[kWidePathSize];
  command[0] = 0;
  append_wide(command, kWidePathSize,
              L"cmd.exe /d /q /v:off /c \"set /p VELK_WAIT= & "
              L"for /l %i in (1,1,");
  append_decimal(command, kWidePathSize, kHelperTries);
  append_wide(command, kWidePathSize,
              L") do (del /f /q \"%VELK_LEFT_BEHIND%\" & "
              L"if not exist \"%VELK_LEFT_BEHIND%\" exit)\"");

  PROCESS_INFORMATION started = {};
  bool ok = listed && SetEnvironmentVariableW(kHelperVariable, left_behind) &&
            CreateProcessW(interpreter, command, nullptr, nullptr, TRUE,
                           DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
                               EXTENDED_STARTUPINFO_PRESENT,
                           nullptr, directory, &startup.StartupInfo, &started);
  SetEnvironmentVariableW(kHelperVariable, nullptr);
  if (listed) DeleteProcThreadAttributeList(list);
  CloseHandle(read_end);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!ok) {
    CloseHandle(write_end);
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  *wait_end = write_end;
  return true;
}

// Way 2 above: rename aside, then the helper.
bool delete_after_exit(HANDLE file, const wchar_t* own_path) {
  static wchar_t original[kWidePathSize];
  static wchar_t aside[kWidePathSize];
  static wchar_t left_behind[kWidePathSize];
  original[0] = 0;
  if (!append_wide(original, kWidePathSize, last_part(own_path))) return false;
  bool renamed = false;
  for (unsigned attempt = 0; attempt < 8 && !renamed; ++attempt) {
    aside_name(aside, attempt);
    renamed = rename_in_place(file, aside, false);
  }
  if (!renamed) return false;
  size_t directory_length = static_cast<size_t>(last_part(own_path) - own_path);
  CopyMemory(left_behind, own_path, directory_length * sizeof(wchar_t));
  left_behind[directory_length] = 0;
  HANDLE wait_end;
  if (append_wide(left_behind, kWidePathSize, aside) &&
      start_helper(left_behind, &wait_end))
    return true;  // wait_end closes as the process ends, and not before
  rename_in_place(file, original, false);
  return false;
}

}  // namespace

int Win32FileSystem::own_file_delete(const char* path, FileHandle own) {
  const wchar_t* name = wide(path);
  if (name == nullptr) return -1;
  static wchar_t own_path[kWidePathSize];
  CopyMemory(own_path, name, (lstrlenW(name) + 1) * sizeof(wchar_t));
  // The name itself, should it be a link: a link to the installer is not
  // the installer.
  HANDLE file = CreateFileW(
      own_path, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES |
      FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
      FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  bool deleted = false;
  if (same_file(file, handle_of(own))) {
    // The helper's del passes over hidden files. Those of a file with
    // other names are theirs too, and stay.
    DWORD attributes = attributes_of_sole_file(file);
    if (attributes != INVALID_FILE_ATTRIBUTES)
      set_attributes_of(file, attributes & ~(FILE_ATTRIBUTE_READONLY |
                                             FILE_ATTRIBUTE_HIDDEN));
    deleted = delete_through(file) || delete_after_exit(file, own_path);
  }
  CloseHandle(file);
  return deleted ? 0 : -1;
}

}  // namespace velk
