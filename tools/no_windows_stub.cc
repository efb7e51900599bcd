// Stands in for the Windows stubs that velk-pack was built without: the
// build defines VELK_NO_WINDOWS_STUB without MinGW-w64, and
// VELK_NO_WINDOWS_DEFLATE_STUB without it or without MinGW-w64's zlib.
#include "tools/embedded_stub.h"

namespace velk::pack {

#ifdef VELK_NO_WINDOWS_STUB
std::span<const unsigned char> embedded_windows_stub() { return {}; }
#endif

#ifdef VELK_NO_WINDOWS_DEFLATE_STUB
std::span<const unsigned char> embedded_windows_deflate_stub() { return {}; }
#endif

}  // namespace velk::pack
