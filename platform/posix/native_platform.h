// The POSIX classes under the names installer/main.cc wires in.
#pragma once

#include <limits.h>
#include <stddef.h>

#include "platform/posix/posix_console.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_processes.h"

namespace velk {

using NativeConsole = PosixConsole;
using NativeFileSystem = PosixFileSystem;
using NativeProcesses = PosixProcesses;

// Room for the installer's own path.
inline constexpr size_t kOwnPathSize = PATH_MAX;

}  // namespace velk
