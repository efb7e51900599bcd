#include "installer/stub_decoders.h"

#include "payload/zstd_decoder.h"

namespace velk {
namespace {

// zstd's state and window live here, set aside with the program: untouched
// pages cost no memory, and nothing is allocated while it runs.
alignas(64) unsigned char zstd_workspace[kZstdWorkspaceSize];

}  // namespace

Decoders stub_decoders() {
  static ZstdDecoder zstd(zstd_workspace, sizeof zstd_workspace);
  Decoders decoders;
  decoders.zstd = &zstd;
  decoders.blocks = stub_block_reader();
  return decoders;
}

}  // namespace velk
