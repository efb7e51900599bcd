// The stubs that were built together with this velk-pack, carried in its
// own image: what `build` puts in front of a payload unless it is told to
// use another.
#pragma once

#include <span>

namespace velk::pack {

// velk-install: installs stored members only, and stays small.
std::span<const unsigned char> embedded_stub();
// velk-install-zstd: decodes compressed members too.
std::span<const unsigned char> embedded_decoder_stub();

// The velk-install for Windows built with it; empty when this velk-pack was
// built where MinGW-w64 was missing.
std::span<const unsigned char> embedded_windows_stub();
// velk-install-deflate for Windows: decodes deflate too. Empty when
// MinGW-w64 or its zlib was missing.
std::span<const unsigned char> embedded_windows_deflate_stub();

}  // namespace velk::pack
