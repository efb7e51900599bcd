// The decoders this installer was linked with. Each stub links one of the
// definitions: stub_decoders_none.cc for the small stubs that install
// stored members only, stub_decoders_zstd.cc for the Linux decoder stub,
// stub_decoders_deflate.cc for the Windows one.
#pragma once

#include "payload/codec.h"

namespace velk {

Decoders stub_decoders();

// The reader of solid blocks, with its buffers: linked into the stubs that
// carry a decoder (stub_blocks.cc), and only there.
BlockReader* stub_block_reader();

}  // namespace velk
