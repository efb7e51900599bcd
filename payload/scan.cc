/*
 * Walks a payload and reads the data of chosen members to the end, stopping on the first member
 * whose data fails, with the walk left on that member. The parts mask chooses among stored
 * members, members inside solid blocks, and blocks read as their stored bytes.
 * describe_damaged_member then builds a one-line message from the walk's position and the scan's
 * flags.
 */
#include "payload/scan.h"

#include "platform/text_line.h"

#include "payload/record_table.h"

namespace velk {

MemberScan::MemberScan(PayloadWalk& walk, MemberReader& reader,
                       unsigned parts)
    : walk_(walk), reader_(reader), parts_(parts) {}

// unreadable_ separates data that stopped short from data read to the end that still failed; the
// message words the two differently.
bool MemberScan::read_member(const uint32_t* check) {
  ++members_;
  reader_.start(walk_.at(), walk_.source(), check);
  const unsigned char* chunk = nullptr;
  while (!reader_.done())
    if (reader_.next_chunk(&chunk) < 0) break;
  unreadable_ = !reader_.done();
  return !reader_.failed();
}

// True only when a member failed; false at the end, or when the walk itself is damaged, which
// walk_damaged_ records.
bool MemberScan::next_damaged() {
  for (;;) {
    WalkStep step = walk_.next();
    if (step == WalkStep::End) return false;
    if (step == WalkStep::Damaged) {
      walk_damaged_ = true;
      return false;
    }
    const RecordExtras& x = walk_.extras();
    const uint32_t* check = x.has_check ? &x.check : nullptr;
    // A block that the walk does not enter is checked by its stored bytes;
    // one that it enters, by the members in it.
    bool stored_block = (parts_ & kScanBlocks) != 0 &&
                        step == WalkStep::BlockStart &&
                        walk_.mode() == WalkMode::StoredBytes;
    // Set on every step, so a later member's message never says "solid block".
    block_entry_ = stored_block;
    if (stored_block && !read_member(check)) return true;
    unsigned part =
        walk_.in_block() ? kScanBlockMembers : kScanStoredMembers;
    bool member = step == WalkStep::Record &&
                  is_kind(walk_.at().record, RecordKind::File) &&
                  (parts_ & part) != 0;
    if (member && !read_member(check)) return true;
  }
}

void describe_damaged_member(const PayloadWalk& walk, const MemberScan& scan,
                             const char* name, char* out, size_t capacity) {
  const RecordAt& at = walk.at();
  // An unreadable member inside a block, for example, reads "its data could not be decoded".
  const char* what = scan.unreadable()
                         ? (walk.in_block() ? "its data could not be decoded"
                                            : "its data could not be read")
                     : scan.block_entry()
                         ? "its compressed bytes do not match their check"
                         : "its bytes do not match their check";
  TextLine line(out, capacity);
  line.text("record ").number(at.number);
  // A member inside a block is placed by the block record's offset rather than its own.
  if (walk.in_block())
    line.text(" of the solid block at offset ")
        .number(walk.block_record().offset)
        .text(" (File \"");
  else
    line.text(" at offset ")
        .number(at.offset)
        .text(scan.block_entry() ? " (solid block \"" : " (File \"");
  line.text(name).text("\"): ").text(what);
}

}  // namespace velk
