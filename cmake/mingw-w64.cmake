# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, package g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VELK_MINGW_PREFIX}-gcc-posix
                                    ${VELK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELK_MINGW_PREFIX}-g++-posix
                                      ${VELK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_STRIP NAMES ${VELK_MINGW_PREFIX}-strip REQUIRED)
# Nothing of the build machine's own is looked for.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
