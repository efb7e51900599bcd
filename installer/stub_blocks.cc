#include "installer/installer.h"
#include "installer/stub_decoders.h"
#include "payload/block_source.h"

namespace velk {
namespace {

// Set aside with the program, like the decoders' workspaces: nothing is
// allocated while it runs.
unsigned char block_input[kBlockInputSize];
unsigned char block_scratch[kBlockScratchSize];
unsigned char block_stage[kBlockStageSize];

}  // namespace

BlockReader* stub_block_reader() {
  static BlockSource blocks(block_input, sizeof block_input, block_scratch,
                            sizeof block_scratch, block_stage,
                            sizeof block_stage);
  return &blocks;
}

}  // namespace velk
