// The velk-install that was built together with this velk-pack, carried in
// its own image: the stub that `build` puts in front of a payload unless it
// is told to use another.
#pragma once

#include <span>

namespace velk::pack {

std::span<const unsigned char> embedded_stub();

}  // namespace velk::pack
