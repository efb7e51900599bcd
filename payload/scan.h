// Reads every member's bytes and compares them with their checks, writing
// nothing: what the installer does before it writes a file (the stored
// bytes of blocks and members, cheap to hash), and what verify does (every
// block decoded too, every member in it checked).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/member_reader.h"
#include "payload/walk.h"

namespace velk {

// What a scan reads: bits of these.
enum ScanPart : unsigned {
  kScanBlocks = 1u << 0,          // a block's stored bytes (StoredBytes walks)
  kScanStoredMembers = 1u << 1,   // members outside blocks
  kScanBlockMembers = 1u << 2,    // members in blocks (Content walks)
  kScanAll = kScanBlocks | kScanStoredMembers | kScanBlockMembers,
};

class MemberScan {
 public:
  // `walk` has been started, in the mode the scan is for; `parts` says
  // what of it is read (ScanPart bits).
  MemberScan(PayloadWalk& walk, MemberReader& reader,
             unsigned parts = kScanAll);

  // Walks on to the next member that cannot be read or does not match its
  // check: true when there is one (the walk's at() and extras() say which,
  // and block_entry() whether it is a block's stored bytes); false at the
  // end, or when the walk itself cannot go on (walk_damaged()).
  bool next_damaged();

  bool walk_damaged() const { return walk_damaged_; }
  // The damaged member is a block's File record: its stored bytes.
  bool block_entry() const { return block_entry_; }
  // The damaged member's data could not be read (rather than not matching).
  bool unreadable() const { return unreadable_; }
  uint32_t members() const { return members_; }

 private:
  bool read_member(const uint32_t* check);

  PayloadWalk& walk_;
  MemberReader& reader_;
  unsigned parts_;
  bool walk_damaged_ = false;
  bool block_entry_ = false;
  bool unreadable_ = false;
  uint32_t members_ = 0;
};

// One line, without a line end, that says which member the scan stopped at
// and what is wrong with it; `name` is the member's name as shown.
void describe_damaged_member(const PayloadWalk& walk, const MemberScan& scan,
                             const char* name, char* out, size_t capacity);

}  // namespace velk
