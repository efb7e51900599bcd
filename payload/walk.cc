/*
 * Carries out the walk declared alongside it. next() steps the installer's record chain, and when
 * a File record's Codec marks a solid block, it checks the frame header, starts the block reader
 * over the stored bytes and steps a second chain through the decoded content before going back to
 * the outer chain. Each record passes through one of two extension readers, whose events become
 * walk steps. The first failure is kept in damage_, and every later next() returns Damaged until
 * start() clears it; describe_walk_damage puts that failure into one line.
 */
#include "payload/walk.h"

#include "platform/text_line.h"

namespace velk {

// Both chains are restarted before they are walked. The block chain reads from the block reader,
// which serves as its PayloadSource.
PayloadWalk::PayloadWalk(PayloadSource& archive, const Decoders& decoders,
                         ExtensionReader& payload_reader,
                         ExtensionReader& block_reader)
    : archive_(archive),
      decoders_(decoders),
      payload_reader_(payload_reader),
      block_reader_(block_reader),
      block_(decoders.blocks),
      chain_(archive, 0, 0),
      // Without a block reader no block is entered, and this chain is
      // never walked.
      block_chain_(block_ != nullptr ? static_cast<PayloadSource&>(*block_)
                                     : archive,
                   0, 0) {}

void PayloadWalk::start(int64_t first_record, int64_t trailer_at,
                        WalkMode mode) {
  // Only the payload reader is reset here; the block reader is reset as each block is entered.
  chain_.restart(first_record, trailer_at);
  payload_reader_.reset();
  mode_ = mode;
  in_block_ = false;
  entering_ = false;
  blocks_ = 0;
  damage_ = WalkDamage();
}

const RecordExtras& PayloadWalk::extras() const {
  return in_block_ ? block_reader_.extras() : payload_reader_.extras();
}

PayloadSource& PayloadWalk::source() {
  return in_block_ ? static_cast<PayloadSource&>(*block_) : archive_;
}

int64_t PayloadWalk::progress() const {
  // At BlockStart the decoder has taken none of the block yet, so the bar stands at the start of
  // the File record's data.
  if (entering_) return at_.data_offset();
  if (in_block_) return block_->input_position();
  // A record's data is passed over or read by now: the bar stands after it.
  return chain_.position();
}

// Inside a block, the outer place is the block's File record and at_ is the content record.
// Outside one, both block fields stay 0, which is how describe_walk_damage tells the two cases
// apart.
WalkStep PayloadWalk::damaged(WalkFault fault) {
  damage_.fault = fault;
  const RecordAt& outer = in_block_ ? block_at_ : at_;
  damage_.record = outer.number;
  damage_.offset = outer.offset;
  damage_.block_record = in_block_ ? at_.number : 0;
  damage_.block_offset = in_block_ ? at_.offset : 0;
  // block_reason is filled only for a Block fault, from the decoder.
  if (fault == WalkFault::Block) damage_.block_reason = block_->fault_reason();
  return WalkStep::Damaged;
}

WalkStep PayloadWalk::chain_broke(ChainStep step) {
  damage_.step = step;
  // A record of a block that cannot be read is most often the decoder's
  // refusal: that is the damage to name.
  if (in_block_ && block_->fault() != BlockFault::None)
    return damaged(WalkFault::Block);
  return damaged(WalkFault::Chain);
}

WalkStep PayloadWalk::record_step(ExtensionReader& reader) {
  switch (reader.take(at_)) {
    case ExtensionEvent::Fault:
      // The failing reader is kept so the description can ask it for its fault kind and reason.
      damage_.reader = &reader;
      return damaged(WalkFault::Extension);
    case ExtensionEvent::Part:
      return WalkStep::Part;
    case ExtensionEvent::Action:
      return WalkStep::Action;
    case ExtensionEvent::Expectation:
      return WalkStep::Expectation;
    case ExtensionEvent::Record:
      break;
  }
  return WalkStep::Record;
}

WalkStep PayloadWalk::next() {
  // Damage sticks: the walk cannot go on from a broken place.
  if (damage_.fault != WalkFault::None) return WalkStep::Damaged;
  // begin_block sets entering_ so that the BlockStart step still reports the block's File record.
  // Only the following call switches into the block.
  if (entering_) {
    entering_ = false;
    in_block_ = true;
  }
  if (in_block_) {
    ChainStep step = block_chain_.next(&at_);
    if (step == ChainStep::End) return end_block();
    if (step != ChainStep::Record) return chain_broke(step);
    return record_step(block_reader_);
  }
  ChainStep step = chain_.next(&at_);
  if (step == ChainStep::End) {
    // A reader can still report a fault when the chain reaches the trailer, and that is damage
    // rather than End.
    if (payload_reader_.finish() == ExtensionEvent::Fault) {
      damage_.reader = &payload_reader_;
      return damaged(WalkFault::Extension);
    }
    return WalkStep::End;
  }
  if (step != ChainStep::Record) return chain_broke(step);
  WalkStep taken = record_step(payload_reader_);
  const RecordExtras& x = payload_reader_.extras();
  // A plain Record whose Codec marks it as a block is handed out as BlockStart instead.
  if (taken == WalkStep::Record && x.has_codec && x.codec.block)
    return begin_block();
  return taken;
}

WalkStep PayloadWalk::begin_block() {
  block_at_ = at_;
  ++blocks_;
  // Even a walk that reads only stored bytes says so: the installer learns
  // before it writes a file that it cannot decode a block.
  const CodecValue& codec = payload_reader_.extras().codec;
  Decoder* decoder = decoders_.find(codec.codec);
  // A null block_ means the decoders carry no block reader, so every codec counts as one that
  // cannot be decoded.
  if (decoder == nullptr || block_ == nullptr) {
    damage_.codec = codec.codec;
    return damaged(WalkFault::NoDecoder);
  }
  // What the frame's header says is compared with the Codec before a byte
  // is decoded: the installer's walk over stored bytes finds it before it
  // writes a file.
  if (!block_->frame_header_fits(archive_, *decoder, at_.data_offset(),
                                 at_.record.size, codec.installed))
    return damaged(WalkFault::Block);
  // In StoredBytes mode, entering_ stays false, so the next call goes on along the outer chain
  // past the block's data.
  if (mode_ == WalkMode::StoredBytes) return WalkStep::BlockStart;
  // Content passes true and compares the frame checksums; ContentByMember passes false.
  block_->start(archive_, *decoder, at_.data_offset(), at_.record.size,
                codec.installed, mode_ == WalkMode::Content, codec.x86);
  // The content chain runs from offset 0 up to the block's installed size, which stands where a
  // trailer would.
  block_chain_.restart(0, static_cast<int64_t>(codec.installed));
  block_reader_.reset_for_block();
  entering_ = true;
  return WalkStep::BlockStart;
}

// The content reader is finished first, then the decoder confirms that the frame ended there. at_
// goes back to the block's File record, so BlockEnd reports that record, and source() and
// progress() return to the installer file.
WalkStep PayloadWalk::end_block() {
  if (block_reader_.finish() == ExtensionEvent::Fault) {
    damage_.reader = &block_reader_;
    return damaged(WalkFault::Extension);
  }
  if (!block_->finish()) return damaged(WalkFault::Block);
  in_block_ = false;
  at_ = block_at_;
  return WalkStep::BlockEnd;
}

namespace {

// Record and End are not faults, and they fall through to the general wording.
const char* chain_fault(ChainStep step) {
  switch (step) {
    case ChainStep::Truncated:
      return "fewer than 26 bytes are left for it";
    case ChainStep::SizePastTrailer:
      return "its data runs past the end";
    case ChainStep::Unreadable:
      return "it could not be read";
    case ChainStep::Record:
    case ChainStep::End:
      break;
  }
  return "it does not chain up";
}

const char* kind_name(uint16_t kind) {
  const RecordKindInfo* info = find_record_kind(kind);
  return info != nullptr ? info->name : "unknown kind";
}

}  // namespace

void describe_walk_damage(const WalkDamage& damage, char* out,
                          size_t capacity) {
  // The output is cut to `capacity` by TextLine.
  TextLine line(out, capacity);
  // "record N at offset O", or "record N of the solid block at offset O".
  auto where = [&]() -> TextLine& {
    // For example, content record 3 of the block whose File record is at offset 5000 reads "record
    // 3 of the solid block at offset 5000", because damage.offset is the block's offset.
    if (damage.block_record != 0)
      return line.text("record ")
          .number(damage.block_record)
          .text(" of the solid block at offset ")
          .number(damage.offset);
    return line.text("record ").number(damage.record).text(" at offset ")
        .number(damage.offset);
  };
  switch (damage.fault) {
    case WalkFault::None:
      line.text("sound");
      return;
    case WalkFault::Chain:
      where().text(": ").text(chain_fault(damage.step));
      return;
    case WalkFault::Extension:
      where()
          .text(": ")
          .text(kind_name(static_cast<uint16_t>(damage.reader->fault_kind())))
          .text(" ")
          .text(damage.reader->fault_reason());
      return;
    case WalkFault::NoDecoder: {
      const char* codec = codec_name(damage.codec);
      where()
          .text(": its members are compressed with ")
          .text(codec != nullptr ? codec : "an unknown codec")
          .text(", which this program cannot decode");
      return;
    }
    case WalkFault::Block:
      // A Block fault concerns the whole block, so only its File record's offset is named.
      line.text("the solid block at offset ")
          .number(damage.offset)
          .text(": ")
          .text(damage.block_reason);
      return;
  }
}

}  // namespace velk
