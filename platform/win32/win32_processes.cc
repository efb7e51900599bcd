#include "platform/win32/win32_processes.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/windows_names.h"

namespace velk {
namespace {

// COMSPEC, used as it stands; without it the system's own cmd.exe. The
// current directory is not searched for a CMD.EXE: it is where the
// installer was started, often a download folder that anyone could have
// put one in.
bool find_interpreter(wchar_t* out, size_t capacity) {
  DWORD length =
      GetEnvironmentVariableW(L"COMSPEC", out, static_cast<DWORD>(capacity));
  if (length > 0 && length < capacity) return true;
  return system_interpreter_path(out, capacity);
}

}  // namespace

bool Win32Processes::command_from_payload(const char* line, char* out,
                                          size_t capacity) {
  return windows_command_from_payload(line, out, capacity);
}

int Win32Processes::run_command(const char* command_line) {
  static wchar_t interpreter[kWidePathSize];
  static wchar_t command[kWidePathSize];
  static wchar_t line[2 * kWidePathSize + 8];
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  if (!find_interpreter(interpreter, kWidePathSize) ||
      !utf16_from_utf8(command_line, reinterpret_cast<char16_t*>(command),
                       sizeof command / sizeof command[0]))
    return -1;
  line[0] = 0;
  if (!append_wide(line, sizeof line / sizeof line[0], L"\"") ||
      !append_wide(line, sizeof line / sizeof line[0], interpreter) ||
      !append_wide(line, sizeof line / sizeof line[0], L"\" /c ") ||
      !append_wide(line, sizeof line / sizeof line[0], command))
    return -1;
  // The same console and environment; the standard handles are passed on,
  // and no file of ours is inheritable.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessW(interpreter, line, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &started))
    return -1;
  CloseHandle(started.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(started.hProcess, &code))
    code = static_cast<DWORD>(-1);
  CloseHandle(started.hProcess);
  return static_cast<int>(code);
}

bool own_executable_path(char* out, size_t capacity) {
  // The name the running module was loaded from, whether the program was
  // started through PATH, a relative path or a link.
  static wchar_t name[kWidePathSize];
  DWORD length = GetModuleFileNameW(nullptr, name, kWidePathSize);
  return length > 0 && length < kWidePathSize &&
         utf8_from_utf16(reinterpret_cast<const char16_t*>(name), out,
                         capacity);
}

}  // namespace velk
