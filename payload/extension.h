// Extension records: what the original record cannot hold travels beside
// it, in records of kinds that the original format passes over (10 and
// above, no data behind them). docs/format.md lays out their bytes.
//
// Every extension record carries a signature at offset 2, so that a stray
// record of the same kind in an older payload is never taken for one. An
// extension carries one value: a header record (its kind, the value's
// length and CRC-32, its first bytes), then as many Continued records as
// the rest takes. A Prefix value applies to the record right after its
// sequence; a package text stands before every other record, and an
// update's Expect records right after the texts; a Link and a
// RemoveDirectory are actions of their own. The structure check runs every record through an
// ExtensionReader before anything is done, and the walk runs them through
// one again to learn what applies to each record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/chain.h"
#include "payload/codec.h"
#include "payload/expectation.h"
#include "payload/record_table.h"

namespace velk {

inline constexpr unsigned char kExtensionSignature[4] = {0x76, 0x65, 0x78,
                                                         0x1A};
inline constexpr size_t kSignatureAt = 2;
// A header holds the length, the checksum and the first 14 value bytes; a
// Continued record its index and the next 18.
inline constexpr size_t kHeaderValueAt = 12;
inline constexpr size_t kHeaderValueBytes = kRecordSize - kHeaderValueAt;
inline constexpr size_t kContinuedValueAt = 8;
inline constexpr size_t kContinuedValueBytes = kRecordSize - kContinuedValueAt;

// The limits every buffer of the walk is sized to: a path or a command line
// of 4095 bytes, one name of 255, each with its terminator.
inline constexpr size_t kMaxPathBytes = 4095;
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxScreenTextBytes = 255;
inline constexpr size_t kPathBufferSize = kMaxPathBytes + 1;
// Names the installer keeps for its own files in the install directory
// (the run marker, members being written): no long name may start so.
inline constexpr char kReservedPrefix[] = ".velk-";

// The row of an extension record, or null for any other record (a kind of
// the original format, an unknown kind, or an extension kind without the
// signature: a stray record, passed over like any unknown kind).
const RecordKindInfo* extension_of(const RecordAt& at);

// CRC-32 as zip and gzip compute it, continued from `crc` (0 to start).
uint32_t crc32(const unsigned char* bytes, size_t length, uint32_t crc = 0);

// How many records a value of `length` bytes takes, its header included.
size_t extension_record_count(size_t length);
// Record `index` (0 for the header) of the sequence that carries `value`.
void encode_extension_record(RecordKind kind, const unsigned char* value,
                             size_t length, size_t index,
                             unsigned char out[kRecordSize]);

// What is wrong with a sequence; the check calls the payload damaged.
enum class ExtensionFault : uint8_t {
  None,
  Cut,        // another record or the trailer came before the value ended
  Stray,      // a Continued record with no value to go on, or out of order
  Checksum,   // the value's bytes do not match its CRC-32
  BadValue,   // a value its kind cannot hold
  Misplaced,  // before a record it cannot apply to, twice, or late
};

// What a record is to the walk once the reader has taken it.
enum class ExtensionEvent : uint8_t {
  Fault,
  Part,    // part of an extension sequence: nothing to carry out
  Record,  // a record of the original format or an unknown kind: carry it
           // out with extras()
  Action,  // a Link or a RemoveDirectory is complete (extras().action):
           // carry it out, with extras()
  Expectation,  // an Expect is complete: *extras().expectation
};

// The values that apply to the record just taken.
struct RecordExtras {
  // A long name, path or command line (UTF-8, '/' between path parts) in
  // place of the record's own name; for a Link, its name; for a
  // RemoveDirectory, its path. Null when none.
  const char* long_name = nullptr;
  size_t long_name_length = 0;
  bool has_mode = false;
  uint16_t mode = 0;  // permission bits, 07777 at most
  bool has_stamp = false;
  int64_t seconds = 0;  // last-write time, since 1970-01-01 UTC
  const char* link_target = nullptr;  // a Link's
  // Which action an Action event is.
  RecordKind action = RecordKind::Link;
  // An Expect's value, its path in the reader's buffer; null for any other
  // record.
  const ExpectationValue* expectation = nullptr;
  // A Codec before a File: how its data is kept.
  bool has_codec = false;
  CodecValue codec;
  // The check a File record and its data must match: its Codec's, or in a
  // solid block its entry in the block's BlockChecks.
  bool has_check = false;
  uint32_t check = 0;
};

class ExtensionReader {
 public:
  // Takes the chain's next record.
  ExtensionEvent take(const RecordAt& at);
  // At the end of the chain: Fault when a sequence is left open.
  ExtensionEvent finish();
  // Forgets everything, to read a payload from its start again.
  void reset();
  // Forgets everything, to read the content of a solid block: records that
  // start with the block's BlockChecks, with no package text, Codec or
  // Seal among them.
  void reset_for_block();

  const RecordExtras& extras() const { return extras_; }
  // A package text, or null when the package gives none.
  const char* package_text(TextRole role) const;
  // The payload's Seal once it has been read, else null.
  const SealValue* seal() const { return sealed_ ? &seal_ : nullptr; }
  // How many Expect records have been read: an update's.
  uint32_t expectations() const { return expectations_; }

  ExtensionFault fault() const { return fault_; }
  // The extension kind the fault is about, and what is wrong, in words.
  RecordKind fault_kind() const { return fault_kind_; }
  const char* fault_reason() const { return fault_reason_; }

 private:
  struct PackageText {
    char text[kMaxScreenTextBytes + 1];
    bool given;
  };

  ExtensionEvent begin_value(const RecordAt& at, const RecordKindInfo& info);
  ExtensionEvent continue_value(const RecordAt& at);
  ExtensionEvent complete_value();
  ExtensionEvent apply_prefixes(const RecordAt& at);
  bool value_is_valid(const RecordKindInfo& info);
  bool long_name_fits(const RecordKindInfo& base);
  ExtensionEvent place_value(const RecordKindInfo& info);
  ExtensionEvent take_file(const InstallRecord& record);
  ExtensionEvent finish_scope();
  ExtensionEvent complete_action(const RecordKindInfo& info);
  unsigned char* destination(const RecordKindInfo& info);
  ExtensionEvent failed(ExtensionFault fault, RecordKind kind,
                        const char* reason);

  // The value being read.
  const RecordKindInfo* open_ = nullptr;
  unsigned char* value_ = nullptr;
  size_t length_ = 0;
  size_t received_ = 0;
  uint32_t crc_ = 0;
  uint16_t next_index_ = 0;

  // Prefix values read and waiting for their record, by kind_bit.
  unsigned pending_ = 0;
  // A record other than a package text has been met.
  bool started_ = false;
  // A record other than a package text or an Expect has been met.
  bool records_begun_ = false;
  // Reading a solid block's content rather than the payload.
  bool in_block_ = false;

  unsigned char name_[kPathBufferSize] = {};
  unsigned char target_[kPathBufferSize] = {};
  ExpectationValue expectation_;
  // A Mode's, a Stamp's, a Codec's or the Seal's value.
  unsigned char number_[16] = {};
  uint16_t mode_ = 0;
  int64_t seconds_ = 0;
  PackageText texts_[kPackageTexts] = {};

  CodecValue codec_;
  bool codec_seen_ = false;
  // File records outside blocks without a Codec: none may be in a payload
  // that ends with a Seal.
  uint32_t unchecked_files_ = 0;
  bool sealed_ = false;
  SealValue seal_;
  uint32_t expectations_ = 0;
  // A block's BlockChecks, and the entry of its next File record.
  unsigned char checks_[kMaxBlockFiles * kCheckSize] = {};
  bool checks_given_ = false;
  size_t check_count_ = 0;
  size_t next_check_ = 0;

  RecordExtras extras_;
  ExtensionFault fault_ = ExtensionFault::None;
  RecordKind fault_kind_ = RecordKind::Continued;
  const char* fault_reason_ = "";
};

// How many ".." parts a link target starts with: how far up it reaches
// from the directory that holds the link. Its other parts only go down.
size_t link_target_ups(const char* target);

}  // namespace velk
