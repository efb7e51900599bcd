// The Windows classes under the names installer/main.cc wires in.
#pragma once

#include <stddef.h>

#include "platform/win32/win32_console.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_processes.h"

namespace velk {

using NativeConsole = Win32Console;
using NativeFileSystem = Win32FileSystem;
using NativeProcesses = Win32Processes;

// Room for the installer's own path in UTF-8: each UTF-16 unit of it may
// take three bytes.
inline constexpr size_t kOwnPathSize = 3 * kWidePathSize;

}  // namespace velk
