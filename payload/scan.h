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

class MemberScan {
 public:
  // `walk` has been started, in the mode the scan is for. With
  // `blocks_only` the members outside blocks are passed over: a scan of
  // stored bytes has read them already.
  MemberScan(PayloadWalk& walk, MemberReader& reader, bool blocks_only = false);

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
  bool blocks_only_;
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
