// The decoders this installer was linked with. Each stub links one of the
// definitions: stub_decoders_none.cc for the small stub that installs
// stored members only, stub_decoders_zstd.cc for the decoder stub.
#pragma once

#include "payload/codec.h"

namespace velk {

Decoders stub_decoders();

}  // namespace velk
