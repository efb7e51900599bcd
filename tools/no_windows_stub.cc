// Stands in for the Windows stub when velk-pack is built without MinGW-w64.
#include "tools/embedded_stub.h"

namespace velk::pack {

std::span<const unsigned char> embedded_windows_stub() { return {}; }

}  // namespace velk::pack
