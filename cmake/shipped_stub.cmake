# The stubs that velk-pack puts in front of installers, and that the
# end-to-end tests run: VELK_SHIPPED_STUB (the small one's path) and
# VELK_SHIPPED_DECODER_STUB (the one with zstd's decoder), both built by the
# target VELK_SHIPPED_STUB_TARGET.
#
# Installers go to machines we know nothing about, so the shipped stub is
# velk-install linked statically against musl: no program interpreter, no
# shared library, nothing asked of the system's C library. It is a second
# configuration of this same project (VELK_STUB_ONLY, which stops after
# velk-install), so the stub's sources are listed once, above.
#
# The sizes they may reach, stripped, in KiB: the stub checks (tests/) hold
# them, and `make bench` reports the room left under them. Never raised to
# make room: every installer carries its stub.
set(VELK_SHIPPED_STUB_LIMIT_KIB 64)
set(VELK_SHIPPED_DECODER_STUB_LIMIT_KIB 320)

# A sanitized build (and the fuzz build, sanitized too) ships its own
# velk-install instead: the sanitizers' runtimes need the dynamic glibc, and
# running the sanitized stub end to end is what that build is for.
if(VELK_SANITIZE OR VELK_FUZZ)
  set(VELK_SHIPPED_STUB $<TARGET_FILE:velk-install>)
  set(VELK_SHIPPED_DECODER_STUB $<TARGET_FILE:velk-install-zstd>)
  add_custom_target(velk_sanitized_stubs DEPENDS velk-install velk-install-zstd)
  set(VELK_SHIPPED_STUB_TARGET velk_sanitized_stubs)
  return()
endif()

find_program(VELK_MUSL_GCC musl-gcc)
if(NOT VELK_MUSL_GCC)
  message(FATAL_ERROR
    "musl-gcc not found: the installer stub that velk-pack ships is linked "
    "statically with musl. Install Debian's musl-tools ('make deps' as root).")
endif()

set(VELK_SHIPPED_STUB ${CMAKE_BINARY_DIR}/velk-install-static)
set(VELK_SHIPPED_DECODER_STUB ${CMAKE_BINARY_DIR}/velk-install-zstd-static)
set(VELK_SHIPPED_STUB_TARGET velk_static_stub)

# The decoder stub links Debian's libzstd.a. It is compiled against glibc's
# headers, but its decoder asks the C library for nothing beyond memcpy,
# memmove and memset (malloc and free too, which a static context never
# calls), so it links and runs with musl; the stub tests decode through it.
# Its two headers go to a folder of their own: with the system's include
# folder on its path, musl's compiler would take glibc's headers.
set(VELK_ZSTD_HEADERS ${CMAKE_BINARY_DIR}/zstd-headers)
file(COPY ${VELK_ZSTD_INCLUDE_DIR}/zstd.h ${VELK_ZSTD_INCLUDE_DIR}/zstd_errors.h
     DESTINATION ${VELK_ZSTD_HEADERS})

include(ExternalProject)
# musl-gcc compiles C++ too: it puts musl's headers and GCC's own in place of
# the system's, and links musl's start files and library. Linked by the C
# driver, velk-install takes nothing from the C++ runtime.
ExternalProject_Add(velk_static_stub
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/static-stub
  CMAKE_ARGS
    -DVELK_STUB_ONLY=ON
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DCMAKE_C_COMPILER=${VELK_MUSL_GCC}
    -DCMAKE_CXX_COMPILER=${VELK_MUSL_GCC}
    # Without separate code pages the linker does not pad the file to page
    # boundaries around the code: some 4 KiB of nothing in every installer.
    # Nor to a page boundary after the data that RELRO would make
    # read-only: musl applies no RELRO to a static program (the region stays
    # writable, as /proc/self/maps shows), so that padding only grew the file.
    "-DCMAKE_EXE_LINKER_FLAGS=-static -Wl,-z,noseparate-code -Wl,-z,norelro -Wl,-z,common-page-size=64"
    -DVELK_ZSTD_HEADERS=${VELK_ZSTD_HEADERS}
    -DVELK_ZSTD_STATIC=${VELK_ZSTD_STATIC_LIBRARY}
  # Always handed to the sub-build, which knows what changed; the copy keeps
  # its time when the stub did not, so velk-pack is not embedded anew.
  BUILD_ALWAYS ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
                --target velk-install velk-install-zstd
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          <BINARY_DIR>/velk-install ${VELK_SHIPPED_STUB}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          <BINARY_DIR>/velk-install-zstd ${VELK_SHIPPED_DECODER_STUB}
  BUILD_BYPRODUCTS ${VELK_SHIPPED_STUB} ${VELK_SHIPPED_DECODER_STUB}
  INSTALL_COMMAND "")
