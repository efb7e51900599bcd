#include "installer/stub_decoders.h"

#include "payload/deflate_decoder.h"

namespace velk {
namespace {

// zlib's state and window live here, set aside with the program: nothing
// is allocated while it runs.
alignas(64) unsigned char deflate_workspace[kDeflateWorkspaceSize];

}  // namespace

Decoders stub_decoders() {
  static DeflateDecoder deflate(deflate_workspace, sizeof deflate_workspace);
  Decoders decoders;
  decoders.deflate = &deflate;
  decoders.blocks = stub_block_reader();
  return decoders;
}

}  // namespace velk
