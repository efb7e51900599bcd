// The walk over an installer's records in the order they are carried out:
// the chain of the installer file, with the content of each solid block in
// place of the File record that carries it. The installer's run, its check
// of every member before a file is written, and velk-pack's list, verify
// and extract all walk through it. It runs each record through an
// ExtensionReader (one for the payload, one for a block's content) and
// hands out what applies to it; the data of a File record is read by the
// caller from source(), and whatever it leaves unread is passed over.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/block_source.h"
#include "payload/chain.h"
#include "payload/codec.h"
#include "payload/extension.h"
#include "payload/source.h"

namespace velk {

enum class WalkStep {
  Record,      // a record to carry out, with what applies to it in extras()
  Action,      // a Link or a RemoveDirectory is complete: carry it out,
               // with extras() (extras().action says which)
  Expectation,  // an Expect is complete: extras().expectation
  Part,        // part of an extension sequence: nothing to carry out
  BlockStart,  // the File record of a solid block: its content comes next
  BlockEnd,    // the block's content ended where its frame did
  End,         // the chain reached the trailer
  Damaged,     // the walk cannot go on: see damage()
};

enum class WalkFault {
  None,
  Chain,      // a record could not be read, or did not chain up
  Extension,  // an extension sequence is broken: see the reader's fault
  NoDecoder,  // a block's codec is one this program does not carry
  Block,      // a block's frame does not decode to its content
};

// Where the walk stopped, and why.
struct WalkDamage {
  WalkFault fault = WalkFault::None;
  ChainStep step = ChainStep::Record;  // for Chain
  // The record of the installer's chain: the block's when inside one.
  uint32_t record = 0;
  int64_t offset = 0;
  // Inside a block, the record of its content (from 1) and its offset
  // there; 0 outside one.
  uint32_t block_record = 0;
  int64_t block_offset = 0;
  const ExtensionReader* reader = nullptr;  // for Extension
  const char* block_reason = nullptr;       // for Block, in words
  uint8_t codec = 0;  // for NoDecoder
};

// What a walk does with solid blocks.
enum class WalkMode {
  StoredBytes,  // hands a block out as its File record alone, to be read
                // as stored bytes
  Content,      // enters blocks, and compares their frames' checksums
  // Enters blocks without comparing their frames' checksums: the checks of
  // the members in a damaged block then say which of them are damaged.
  ContentByMember,
};

class PayloadWalk {
 public:
  // A block is entered with the decoders' block reader: without one, its
  // codec is one this program does not carry.
  PayloadWalk(PayloadSource& archive, const Decoders& decoders,
              ExtensionReader& payload_reader, ExtensionReader& block_reader);

  // Starts at the first record; the trailer is at `trailer_at`.
  void start(int64_t first_record, int64_t trailer_at, WalkMode mode);
  WalkStep next();

  // The record of the last step: its number and offset are in the block's
  // content when in_block(). At BlockStart it is the block's own File
  // record, which stands outside the block.
  const RecordAt& at() const { return at_; }
  const RecordExtras& extras() const;
  // Where the data of at() lies: the installer file, or the block.
  PayloadSource& source();
  bool in_block() const { return in_block_; }
  WalkMode mode() const { return mode_; }
  // The block's File record, while in a block or at its start or end.
  const RecordAt& block_record() const { return block_at_; }
  uint32_t blocks() const { return blocks_; }
  // The offset of the installer file that the walk has read up to, for a
  // progress bar; inside a block, how far its decoder has taken bytes.
  int64_t progress() const;
  const WalkDamage& damage() const { return damage_; }

 private:
  WalkStep record_step(ExtensionReader& reader);
  WalkStep begin_block();
  WalkStep end_block();
  WalkStep chain_broke(ChainStep step);
  WalkStep damaged(WalkFault fault);

  PayloadSource& archive_;
  Decoders decoders_;
  ExtensionReader& payload_reader_;
  ExtensionReader& block_reader_;
  BlockReader* block_;  // null without a decoder
  RecordChain chain_;
  RecordChain block_chain_;
  WalkMode mode_ = WalkMode::Content;
  bool in_block_ = false;
  // At a block's File record, its content next.
  bool entering_ = false;
  RecordAt at_;
  RecordAt block_at_;
  uint32_t blocks_ = 0;
  WalkDamage damage_;
};

// One line, without a line end, that says where and why a walk stopped.
void describe_walk_damage(const WalkDamage& damage, char* out,
                          size_t capacity);

}  // namespace velk
