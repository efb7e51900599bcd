# The stubs velk-pack puts in front of installers for Windows
# (`velk-pack build --target windows`): VELK_WINDOWS_STUB (the small one's
# path) and VELK_WINDOWS_DEFLATE_STUB (the one with zlib's inflate), built
# by the target VELK_WINDOWS_STUB_TARGET; each is empty when this machine
# cannot build it.
#
# They are velk-install cross-compiled with Debian's MinGW-w64 as static
# console programs: nothing is asked of the system but its own DLLs
# (KERNEL32 and the C runtime every Windows has, msvcrt). Like the static
# Linux stubs they are a second configuration of this project
# (VELK_STUB_ONLY), so the stub's sources are listed once; CMakeLists.txt
# picks platform/win32 for it.
set(VELK_WINDOWS_STUB "")
set(VELK_WINDOWS_DEFLATE_STUB "")
# Their limits, stripped, in KiB, as for the Linux stubs.
set(VELK_WINDOWS_STUB_LIMIT_KIB 64)
set(VELK_WINDOWS_DEFLATE_STUB_LIMIT_KIB 112)
set(VELK_WINDOWS_STUB_TARGET "")

find_program(VELK_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix
                                  x86_64-w64-mingw32-g++)
if(NOT VELK_MINGW_CXX)
  message(WARNING
    "MinGW-w64 not found: velk-pack is built without the Windows stubs, and "
    "'--target windows' will say so. Install Debian's "
    "g++-mingw-w64-x86-64-posix ('make deps' as root).")
  return()
endif()

# Its strip and objdump, for velk-pack's copy and the stubs' check.
find_program(VELK_MINGW_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
find_program(VELK_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)

set(VELK_WINDOWS_STUB ${CMAKE_BINARY_DIR}/velk-install.exe)
set(VELK_WINDOWS_STUB_TARGET velk_windows_stub)
set(windows_targets velk-install)
set(windows_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
    <BINARY_DIR>/velk-install.exe ${VELK_WINDOWS_STUB})

# zlib for MinGW-w64 (Debian's libz-mingw-w64-dev), where the compiler
# looks for its libraries: linked whole into the deflate stub, so that no
# zlib DLL has to travel with an installer.
execute_process(COMMAND ${VELK_MINGW_CXX} -print-file-name=libz.a
                OUTPUT_VARIABLE VELK_MINGW_ZLIB
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(IS_ABSOLUTE "${VELK_MINGW_ZLIB}" AND EXISTS "${VELK_MINGW_ZLIB}")
  set(VELK_WINDOWS_DEFLATE_STUB ${CMAKE_BINARY_DIR}/velk-install-deflate.exe)
  list(APPEND windows_targets velk-install-deflate)
  list(APPEND windows_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
       <BINARY_DIR>/velk-install-deflate.exe ${VELK_WINDOWS_DEFLATE_STUB})
else()
  set(VELK_MINGW_ZLIB "")
  message(WARNING
    "zlib for MinGW-w64 not found: velk-pack is built without the Windows "
    "stub that decodes deflate, and Windows installers keep their members "
    "stored. Install Debian's libz-mingw-w64-dev ('make deps' as root).")
endif()

include(ExternalProject)
ExternalProject_Add(velk_windows_stub
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows-stub
  CMAKE_ARGS
    -DVELK_STUB_ONLY=ON
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    # Static: libgcc and the threads library go inside, no DLL of theirs
    # has to travel with the installer.
    -DCMAKE_EXE_LINKER_FLAGS=-static
    -DVELK_ZLIB_STATIC=${VELK_MINGW_ZLIB}
  # Always handed to the sub-build, which knows what changed; the copy keeps
  # its time when the stub did not, so velk-pack is not embedded anew.
  BUILD_ALWAYS ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
                --target ${windows_targets}
  ${windows_copies}
  BUILD_BYPRODUCTS ${VELK_WINDOWS_STUB} ${VELK_WINDOWS_DEFLATE_STUB}
  INSTALL_COMMAND "")
