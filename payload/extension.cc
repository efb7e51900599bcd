/*
 * Reads and writes the sequences that carry extension values: the encoder splits a value into a
 * header record and Continued records, and ExtensionReader rebuilds a value from them record by
 * record. take() routes each record: it continues an open sequence, starts one through
 * begin_value(), or hands any other record to apply_prefixes(), which passes the waiting prefix
 * values along in extras(). A finished value goes through complete_value(). That method checks the
 * value's CRC and content, then files the value as a pending prefix, package text, block check
 * list, Codec, Seal, Expect or action. finish() at the end of a payload or block checks that
 * nothing is left open. The first fault sticks: every later take() or finish() returns Fault until
 * reset().
 */
#include "payload/extension.h"

#include <string.h>

#include "platform/utf8_text.h"

namespace velk {
namespace {

// Only these bits of pending_ are tested against the record they stand before; each is checked in
// turn against the base record's applies_to.
constexpr unsigned kPrefixKinds =
    kind_bit(RecordKind::LongName) | kind_bit(RecordKind::Mode) |
    kind_bit(RecordKind::Stamp) | kind_bit(RecordKind::LinkTarget) |
    kind_bit(RecordKind::Codec);
// Permission bits with setuid, setgid and sticky; a Mode value above this is refused.
constexpr uint16_t kLargestMode = 07777;

// Little-endian: bytes {0x34, 0x12} give 0x1234.
uint16_t read_le16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Record space past a value's last byte must be zero, so each record's bytes are fully fixed by
// its value.
bool all_zero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Relies on the value having been NUL-terminated by complete_value().
size_t text_length(const unsigned char* text) {
  return strlen(reinterpret_cast<const char*>(text));
}

// One name: 1 to 255 bytes of UTF-8, no '/', not "." or "..", and not one
// of the installer's own (its run marker, its temporary files).
bool is_plain_name(const char* name, size_t length) {
  if (length == 0 || length > kMaxNameBytes) return false;
  // The sizeof includes the terminator, hence the - 1; a name shorter than the prefix cannot match
  // it.
  if (length >= sizeof kReservedPrefix - 1 &&
      memcmp(name, kReservedPrefix, sizeof kReservedPrefix - 1) == 0)
    return false;
  if (memchr(name, '/', length) != nullptr) return false;
  // Only exactly "." and ".." are refused; "..." or ".a" are ordinary names.
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  return true;
}

// Names joined by single slashes: no leading, trailing or doubled slash,
// no "." or ".." part, so a path never leaves the install directory.
bool is_plain_path(const char* path, size_t length) {
  if (length == 0 || length > kMaxPathBytes) return false;
  size_t start = 0;
  // `<=` lets a trailing slash produce a final empty part (start == length), which is_plain_name
  // refuses, as it does the empty first part of a leading slash. Trace for "a/b": the parts are
  // "a" (0..1) and "b" (2..3), then start becomes 4 and the loop ends.
  while (start <= length) {
    const char* slash =
        static_cast<const char*>(memchr(path + start, '/', length - start));
    size_t end = slash != nullptr ? static_cast<size_t>(slash - path) : length;
    if (!is_plain_name(path + start, end - start)) return false;
    start = end + 1;
  }
  return true;
}

// Length 1 to 4095 with no line break, so the text stays one line; nothing else about its bytes is
// checked here.
bool is_command_line(const char* text, size_t length) {
  return length > 0 && length <= kMaxPathBytes &&
         memchr(text, '\n', length) == nullptr &&
         memchr(text, '\r', length) == nullptr;
}

// A relative target whose ".." parts all come first: after the first name
// it only goes down, so where it leads can be told from its text alone.
// Empty and "." parts (a doubled or trailing slash, "./") change nothing.
bool is_link_path(const char* target, size_t length) {
  if (length == 0 || length > kMaxPathBytes || target[0] == '/') return false;
  bool named = false;
  size_t start = 0;
  // `<` rather than `<=` means a trailing slash leaves no empty part to judge, so "lib/" is
  // accepted. Trace for "../../lib/x": both ".." parts come before any name and pass; "a/../b"
  // fails at ".." because named is already set.
  while (start < length) {
    const char* slash =
        static_cast<const char*>(memchr(target + start, '/', length - start));
    size_t end =
        slash != nullptr ? static_cast<size_t>(slash - target) : length;
    size_t part = end - start;
    bool up = part == 2 && target[start] == '.' && target[start + 1] == '.';
    bool here = part == 0 || (part == 1 && target[start] == '.');
    if (up && named) return false;
    if (!up && !here) {
      // Only real names are held to the name limit; "." and ".." are short anyway.
      if (part > kMaxNameBytes) return false;
      named = true;
    }
    start = end + 1;
  }
  return true;
}

// Every code point must decode and must not be a control character; only then is the display width
// compared with the row's limit.
bool is_screen_text(const char* text, size_t length, size_t columns) {
  for (size_t at = 0; at < length;) {
    uint32_t code = utf8_next(text, length, &at);
    if (code == kNotUtf8 || code_point_is_control(code)) return false;
  }
  return utf8_columns(text, length) <= columns;
}

}  // namespace

const RecordKindInfo* extension_of(const RecordAt& at) {
  const RecordKindInfo* info = find_record_kind(at.record.kind);
  // Kinds of the original format are never extensions, even with the signature bytes present.
  if (info == nullptr || info->role == KindRole::Original) return nullptr;
  if (memcmp(at.bytes + kSignatureAt, kExtensionSignature,
             sizeof kExtensionSignature) != 0)
    return nullptr;
  return info;
}

uint32_t crc32(const unsigned char* bytes, size_t length, uint32_t crc) {
  // The inversion on entry and exit is what lets a later call continue from an earlier result.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

size_t extension_record_count(size_t length) {
  // The header holds kHeaderValueBytes and each Continued record kContinuedValueBytes, rounded up.
  // With 14 and 18: length 0 or 14 gives 1; 15 gives 1 + 18/18 = 2; 50 gives 1 + 53/18 = 3 (14 +
  // 18 + 18).
  if (length <= kHeaderValueBytes) return 1;
  return 1 + (length - kHeaderValueBytes + kContinuedValueBytes - 1) /
                 kContinuedValueBytes;
}

void encode_extension_record(RecordKind kind, const unsigned char* value,
                             size_t length, size_t index,
                             unsigned char out[kRecordSize]) {
  // Zeroing first leaves every byte past the value at zero, which the reader's all_zero checks
  // demand.
  memset(out, 0, kRecordSize);
  uint16_t written_kind =
      static_cast<uint16_t>(index == 0 ? kind : RecordKind::Continued);
  out[0] = static_cast<unsigned char>(written_kind);
  out[1] = static_cast<unsigned char>(written_kind >> 8);
  memcpy(out + kSignatureAt, kExtensionSignature, sizeof kExtensionSignature);
  size_t from = 0, room = 0;
  unsigned char* at = nullptr;
  if (index == 0) {
    out[6] = static_cast<unsigned char>(length);
    out[7] = static_cast<unsigned char>(length >> 8);
    // The CRC covers the whole value, not just the header's share.
    write_le32(crc32(value, length), out + 8);
    at = out + kHeaderValueAt;
    room = kHeaderValueBytes;
  } else {
    out[6] = static_cast<unsigned char>(index);
    out[7] = static_cast<unsigned char>(index >> 8);
    // Continued record n starts after the header's bytes and n-1 full Continued shares: with 14
    // and 18, index 2 starts at byte 32.
    from = kHeaderValueBytes + (index - 1) * kContinuedValueBytes;
    at = out + kContinuedValueAt;
    room = kContinuedValueBytes;
  }
  // An index past the value's end yields a record with no value bytes.
  if (from < length)
    memcpy(at, value + from, length - from < room ? length - from : room);
}

void ExtensionReader::reset() {
  open_ = nullptr;
  pending_ = 0;
  started_ = false;
  records_begun_ = false;
  in_block_ = false;
  // Only the flags saying what the buffers hold are cleared; the buffers keep their bytes.
  for (PackageText& text : texts_) text.given = false;
  codec_seen_ = false;
  unchecked_files_ = 0;
  sealed_ = false;
  expectations_ = 0;
  checks_given_ = false;
  check_count_ = 0;
  next_check_ = 0;
  extras_ = RecordExtras();
  fault_ = ExtensionFault::None;
  fault_reason_ = "";
}

void ExtensionReader::reset_for_block() {
  // With started_ set, any package text inside a block is Misplaced; records_begun_ likewise makes
  // records there count as carried out.
  reset();
  in_block_ = true;
  started_ = true;
  records_begun_ = true;
}

const char* ExtensionReader::package_text(TextRole role) const {
  const PackageText& text = texts_[static_cast<int>(role)];
  return text.given ? text.text : nullptr;
}

ExtensionEvent ExtensionReader::failed(ExtensionFault fault, RecordKind kind,
                                       const char* reason) {
  // Once fault_ is set, take() and finish() return Fault at once until reset().
  fault_ = fault;
  fault_kind_ = kind;
  fault_reason_ = reason;
  return ExtensionEvent::Fault;
}

ExtensionEvent ExtensionReader::take(const RecordAt& at) {
  if (fault_ != ExtensionFault::None) return ExtensionEvent::Fault;
  // Cleared for each record so no value from the previous record leaks into this one's extras.
  extras_ = RecordExtras();
  const RecordKindInfo* info = extension_of(at);
  // While a value is open, only its next Continued record may come; any other record, extension or
  // not, cuts it.
  if (open_ != nullptr) {
    if (info != nullptr && info->role == KindRole::Continued)
      return continue_value(at);
    return failed(ExtensionFault::Cut, open_->kind,
                  "sequence is cut short by the next record");
  }
  if (sealed_)
    return failed(ExtensionFault::Misplaced, RecordKind::Seal,
                  "is not the payload's last record");
  // In a block the very first record must be BlockChecks, before anything else is judged.
  if (in_block_ && !checks_given_ &&
      (info == nullptr || info->kind != RecordKind::BlockChecks))
    return failed(ExtensionFault::Misplaced, RecordKind::BlockChecks,
                  "does not start the solid block");
  if (info == nullptr) return apply_prefixes(at);
  if (info->role == KindRole::Continued)
    return failed(ExtensionFault::Stray, RecordKind::Continued,
                  "record has no sequence to go on with");
  return begin_value(at, *info);
}

ExtensionEvent ExtensionReader::finish() {
  if (fault_ != ExtensionFault::None) return ExtensionEvent::Fault;
  // The open sequence is checked first, then prefixes left waiting; the lowest waiting kind is the
  // one named.
  if (open_ != nullptr)
    return failed(ExtensionFault::Cut, open_->kind,
                  in_block_ ? "sequence is cut short by the block's end"
                            : "sequence is cut short by the trailer");
  if (pending_ != 0)
    return failed(ExtensionFault::Cut,
                  static_cast<RecordKind>(__builtin_ctz(pending_)),
                  "has no record after it to apply to");
  return finish_scope();
}

// What the end of a block or of the payload says about the records before.
ExtensionEvent ExtensionReader::finish_scope() {
  // Returns Part when every scope rule holds; an empty block fails because no BlockChecks ever
  // came.
  if (in_block_ && !checks_given_)
    return failed(ExtensionFault::Cut, RecordKind::BlockChecks,
                  "is missing from an empty solid block");
  if (in_block_ && next_check_ != check_count_)
    return failed(ExtensionFault::BadValue, RecordKind::BlockChecks,
                  "lists more checks than the block has File records");
  if (!in_block_ && codec_seen_ && !sealed_)
    return failed(ExtensionFault::Cut, RecordKind::Seal,
                  "is missing after a payload with Codec records");
  if (!in_block_ && sealed_ && unchecked_files_ > 0)
    return failed(ExtensionFault::Cut, RecordKind::Codec,
                  "is missing before a File record of a sealed payload");
  return ExtensionEvent::Part;
}

ExtensionEvent ExtensionReader::begin_value(const RecordAt& at,
                                            const RecordKindInfo& info) {
  bool text = info.role == KindRole::PackageText;
  // Package texts must come before every other record, each role at most once.
  if (text && started_)
    return failed(ExtensionFault::Misplaced, info.kind,
                  "stands after the package's first record");
  if (text && texts_[static_cast<int>(info.text)].given)
    return failed(ExtensionFault::Misplaced, info.kind, "is given twice");
  ExtensionEvent placed = place_value(info);
  if (placed == ExtensionEvent::Fault) return placed;
  // An Expect sets started_ but not records_begun_, so Expects may follow the texts and each other
  // but nothing else.
  if (!text) started_ = true;
  if (!text && info.role != KindRole::Expectation) records_begun_ = true;
  // Checked after place_value(), so placement faults are reported before a duplicate prefix.
  if (info.role == KindRole::Prefix && (pending_ & kind_bit(info.kind)) != 0)
    return failed(ExtensionFault::Misplaced, info.kind,
                  "is given twice for one record");
  if (info.role == KindRole::Action) {
    // A Link takes its target and a time; a directory to remove, nothing.
    unsigned taken = info.kind == RecordKind::Link
                         ? kind_bit(RecordKind::LinkTarget) |
                               kind_bit(RecordKind::Stamp)
                         : 0;
    // Any other waiting prefix, or any prefix before a record with no taken set, is refused.
    if ((pending_ & ~taken) != 0)
      return failed(ExtensionFault::Misplaced, info.kind,
                    "has a prefix that cannot apply to it");
  }
  size_t length = read_le16(at.bytes + 6);
  // Checked before any copying: the buffer from destination() is written up to length bytes, so
  // max_value bounds every write.
  if (length > info.max_value)
    return failed(ExtensionFault::BadValue, info.kind, "value is too long");
  open_ = &info;
  value_ = destination(info);
  length_ = length;
  crc_ = read_le32(at.bytes + 8);
  size_t here = length < kHeaderValueBytes ? length : kHeaderValueBytes;
  memcpy(value_, at.bytes + kHeaderValueAt, here);
  // A value of 14 bytes or fewer fits the header and completes right away.
  if (!all_zero(at.bytes + kHeaderValueAt + here, kHeaderValueBytes - here))
    return failed(ExtensionFault::BadValue, info.kind,
                  "record has bytes past its value");
  received_ = here;
  next_index_ = 1;
  if (received_ == length_) return complete_value();
  return ExtensionEvent::Part;
}

ExtensionEvent ExtensionReader::continue_value(const RecordAt& at) {
  // Continued indexes must run 1, 2, 3 without gaps or repeats. For length 40: the header gives
  // 14, index 1 gives 18 (32 in), and index 2 gives the last 8 with 10 zero bytes after.
  if (read_le16(at.bytes + 6) != next_index_)
    return failed(ExtensionFault::Stray, RecordKind::Continued,
                  "record is out of order");
  size_t left = length_ - received_;
  size_t here = left < kContinuedValueBytes ? left : kContinuedValueBytes;
  memcpy(value_ + received_, at.bytes + kContinuedValueAt, here);
  if (!all_zero(at.bytes + kContinuedValueAt + here,
                kContinuedValueBytes - here))
    return failed(ExtensionFault::BadValue, open_->kind,
                  "record has bytes past its value");
  received_ += here;
  ++next_index_;
  if (received_ == length_) return complete_value();
  return ExtensionEvent::Part;
}

unsigned char* ExtensionReader::destination(const RecordKindInfo& info) {
  // Names, paths and Expect values share name_, so a later one overwrites an earlier one;
  // place_value() and the action check stop an Expect or action from landing while a prefix is
  // waiting.
  switch (info.value) {
    case ValueForm::Name:
    case ValueForm::FileName:
    case ValueForm::PathName:
    case ValueForm::ExpectationValue:
      return name_;
    case ValueForm::LinkPath:
      return target_;
    case ValueForm::ScreenText:
      return reinterpret_cast<unsigned char*>(texts_[static_cast<int>(info.text)].text);
    case ValueForm::CheckList:
      return checks_;
    case ValueForm::Permissions:
    case ValueForm::Seconds:
    case ValueForm::CodecValue:
    case ValueForm::SealValue:
    case ValueForm::None:
      break;
  }
  // Fixed-size values all land in number_, 16 bytes, so their kinds' max_value keeps the copy
  // inside it.
  return number_;
}

ExtensionEvent ExtensionReader::complete_value() {
  const RecordKindInfo& info = *open_;
  // Closed before any check, so a following record never sees this sequence as open.
  open_ = nullptr;
  if (crc32(value_, length_) != crc_)
    return failed(ExtensionFault::Checksum, info.kind,
                  "value does not match its checksum");
  // Text buffers get a terminator, which text_length() and later readers use; number_ and checks_
  // may be full to their last byte and are left alone.
  if (value_ != number_ && value_ != checks_) value_[length_] = 0;
  // value_is_valid() has already set fault_reason_ to the matching words.
  if (!value_is_valid(info))
    return failed(ExtensionFault::BadValue, info.kind, fault_reason_);
  if (info.role == KindRole::PackageText) {
    texts_[static_cast<int>(info.text)].given = true;
    return ExtensionEvent::Part;
  }
  if (info.kind == RecordKind::Mode) mode_ = read_le16(number_);
  // The 8 little-endian bytes are taken as a signed count of seconds.
  if (info.kind == RecordKind::Stamp) seconds_ = static_cast<int64_t>(read_le(number_, 8));
  if (info.kind == RecordKind::Codec) codec_seen_ = true;
  if (info.role == KindRole::BlockStart) {
    checks_given_ = true;
    // For example, 12 bytes of checks with kCheckSize 4 give 3 entries, which the block's File
    // records use in order.
    check_count_ = length_ / kCheckSize;
    next_check_ = 0;
    return ExtensionEvent::Part;
  }
  if (info.role == KindRole::Closing) {
    sealed_ = true;
    return ExtensionEvent::Part;
  }
  if (info.role == KindRole::Prefix) {
    pending_ |= kind_bit(info.kind);
    return ExtensionEvent::Part;
  }
  if (info.role == KindRole::Expectation) {
    // Checked whole by value_is_valid: this only reads it out again.
    decode_expectation(name_, length_, &expectation_);
    extras_.expectation = &expectation_;
    ++expectations_;
    return ExtensionEvent::Expectation;
  }
  return complete_action(info);
}

// A Link or a RemoveDirectory: its name is in, and so is everything that
// applies to it.
ExtensionEvent ExtensionReader::complete_action(const RecordKindInfo& info) {
  // A RemoveDirectory needs nothing before it, but a Link must have its target waiting.
  if (info.kind == RecordKind::Link &&
      (pending_ & kind_bit(RecordKind::LinkTarget)) == 0)
    return failed(ExtensionFault::Misplaced, RecordKind::Link,
                  "has no LinkTarget before it");
  extras_.action = info.kind;
  extras_.long_name = reinterpret_cast<const char*>(name_);
  extras_.long_name_length = length_;
  if (info.kind == RecordKind::Link) {
    extras_.link_target = reinterpret_cast<const char*>(target_);
    extras_.has_stamp = (pending_ & kind_bit(RecordKind::Stamp)) != 0;
    extras_.seconds = seconds_;
  }
  // Clearing pending_ here consumes the prefixes that applied to this action.
  pending_ = 0;
  return ExtensionEvent::Action;
}

bool ExtensionReader::value_is_valid(const RecordKindInfo& info) {
  const char* text = reinterpret_cast<const char*>(value_);
  // Preset so every UTF-8 failure below carries these words; each case replaces it before its own
  // further check.
  fault_reason_ = "value is not valid UTF-8";
  switch (info.value) {
    case ValueForm::Permissions:
      fault_reason_ = "value is not a set of permission bits";
      return length_ == 2 && read_le16(number_) <= kLargestMode;
    case ValueForm::Seconds:
      fault_reason_ = "value is not 8 bytes";
      return length_ == 8;
    case ValueForm::CodecValue:
      fault_reason_ = decode_codec_value(number_, length_, &codec_);
      return fault_reason_ == nullptr;
    case ValueForm::SealValue:
      fault_reason_ = decode_seal_value(number_, length_, &seal_);
      return fault_reason_ == nullptr;
    case ValueForm::CheckList:
      fault_reason_ = "value is not a list of 4-byte checks";
      // An empty list passes with zero entries; a File in that block then fails in take_file().
      return length_ % kCheckSize == 0;
    case ValueForm::Name:
      return utf8_is_valid(text, length_) && length_ > 0;
    case ValueForm::LinkPath:
      if (!utf8_is_valid(text, length_)) return false;
      fault_reason_ = "value is absolute or goes up after going down";
      return is_link_path(text, length_);
    case ValueForm::FileName:
      if (!utf8_is_valid(text, length_)) return false;
      fault_reason_ = "value is not one plain name";
      return is_plain_name(text, length_);
    case ValueForm::PathName:
      if (!utf8_is_valid(text, length_)) return false;
      fault_reason_ = "value is not a path inside the install directory";
      return is_plain_path(text, length_);
    case ValueForm::ExpectationValue: {
      ExpectationValue expected;
      // Decoded into a local only to check it; complete_value() decodes it again into
      // expectation_.
      fault_reason_ = decode_expectation(value_, length_, &expected);
      if (fault_reason_ != nullptr) return false;
      fault_reason_ = "value's path is not a path inside the install directory";
      return utf8_is_valid(expected.path, expected.path_length) &&
             is_plain_path(expected.path, expected.path_length);
    }
    case ValueForm::ScreenText:
      fault_reason_ =
          "value is not a line its row can show";
      return is_screen_text(text, length_, info.max_columns);
    case ValueForm::None:
      break;
  }
  return false;
}

bool ExtensionReader::long_name_fits(const RecordKindInfo& base) {
  const char* text = reinterpret_cast<const char*>(name_);
  // Measured by the terminator that complete_value() wrote.
  size_t length = text_length(name_);
  // The base record's kind says how its long name is read; NameMeaning::None accepts none.
  switch (base.name_meaning) {
    case NameMeaning::FileName:
      fault_reason_ = "is not one plain name for this record";
      return is_plain_name(text, length);
    case NameMeaning::Path:
      fault_reason_ = "is not a path inside the install directory";
      return is_plain_path(text, length);
    case NameMeaning::CommandLine:
      fault_reason_ = "is not one command line";
      return is_command_line(text, length);
    case NameMeaning::None:
      break;
  }
  return false;
}

ExtensionEvent ExtensionReader::apply_prefixes(const RecordAt& at) {
  // Any record that is not an extension counts as begun, unknown kinds and stray records included.
  started_ = records_begun_ = true;
  // A File goes through take_file() even with no prefixes waiting, so a block's checks are used
  // one per File, in order.
  if (is_kind(at.record, RecordKind::File) &&
      take_file(at.record) == ExtensionEvent::Fault)
    return ExtensionEvent::Fault;
  if (pending_ == 0) return ExtensionEvent::Record;
  const RecordKindInfo* base = find_record_kind(at.record.kind);
  // Lowest waiting kind first. An unknown base kind has no row, so every prefix before it is
  // refused.
  for (unsigned bits = pending_ & kPrefixKinds; bits != 0; bits &= bits - 1) {
    RecordKind kind = static_cast<RecordKind>(__builtin_ctz(bits));
    const RecordKindInfo* prefix = find_record_kind(static_cast<uint16_t>(kind));
    if (base == nullptr || (prefix->applies_to & kind_bit(base->kind)) == 0)
      return failed(ExtensionFault::Misplaced, kind,
                    "stands before a record it cannot apply to");
    if (kind == RecordKind::LongName && !long_name_fits(*base))
      return failed(ExtensionFault::BadValue, kind, fault_reason_);
  }
  // The long name is the NUL-terminated text in name_.
  if ((pending_ & kind_bit(RecordKind::LongName)) != 0) {
    extras_.long_name = reinterpret_cast<const char*>(name_);
    extras_.long_name_length = text_length(name_);
  }
  extras_.has_mode = (pending_ & kind_bit(RecordKind::Mode)) != 0;
  extras_.mode = mode_;
  extras_.has_stamp = (pending_ & kind_bit(RecordKind::Stamp)) != 0;
  extras_.seconds = seconds_;
  // The prefixes are used up by this record; mode_ and seconds_ keep stale values but are only
  // read when their bit is set.
  pending_ = 0;
  return ExtensionEvent::Record;
}

// Where a Codec, a block's BlockChecks, an Expect or the Seal may stand.
ExtensionEvent ExtensionReader::place_value(const RecordKindInfo& info) {
  bool expectation = info.role == KindRole::Expectation;
  // Outside blocks, an Expect may not follow any record that is carried out.
  if (expectation && !in_block_ && records_begun_)
    return failed(ExtensionFault::Misplaced, info.kind,
                  "stands after a record that is carried out");
  bool payload_only = info.kind == RecordKind::Codec ||
                      info.role == KindRole::Closing || expectation;
  if (in_block_ && payload_only)
    return failed(ExtensionFault::Misplaced, info.kind,
                  "stands inside a solid block");
  if (info.role == KindRole::BlockStart && (!in_block_ || checks_given_))
    return failed(ExtensionFault::Misplaced, info.kind,
                  in_block_ ? "is given twice" : "stands outside a solid block");
  bool stands_alone = info.role == KindRole::BlockStart ||
                      info.role == KindRole::Closing || expectation;
  // BlockChecks, the Seal and Expects cannot take prefixes, so any waiting prefix before them is
  // misplaced.
  if (stands_alone && pending_ != 0)
    return failed(ExtensionFault::Misplaced,
                  static_cast<RecordKind>(__builtin_ctz(pending_)),
                  "stands before a record it cannot apply to");
  return ExtensionEvent::Part;
}

// The check that a File record must match, and what its Codec says.
ExtensionEvent ExtensionReader::take_file(const InstallRecord& record) {
  if (in_block_) {
    // More File records than listed checks is a fault here; fewer is caught by finish_scope().
    if (next_check_ == check_count_)
      return failed(ExtensionFault::BadValue, RecordKind::BlockChecks,
                    "lists fewer checks than the block has File records");
    extras_.has_check = true;
    extras_.check = read_le32(checks_ + kCheckSize * next_check_++);
    return ExtensionEvent::Record;
  }
  // Without a Codec, the File is counted; finish_scope() refuses such Files in a sealed payload.
  if ((pending_ & kind_bit(RecordKind::Codec)) == 0) {
    ++unchecked_files_;
    return ExtensionEvent::Record;
  }
  // Unless the Codec says its data is kept in a block, its installed size must equal the File's
  // own size.
  if (!codec_.block && codec_.installed != record.size)
    return failed(ExtensionFault::BadValue, RecordKind::Codec,
                  "value's installed size is not the stored member's size");
  extras_.has_codec = true;
  extras_.codec = codec_;
  extras_.has_check = true;
  extras_.check = codec_.check;
  return ExtensionEvent::Record;
}

// Skips slashes and "." parts and counts ".." parts until the first name. Trace for
// "./../../a/..": "." is skipped, two ".." are counted, then "a" stops it with 2; the later ".."
// is never reached. Needs a NUL-terminated target.
size_t link_target_ups(const char* target) {
  size_t ups = 0;
  const char* at = target;
  for (;;) {
    while (*at == '/') ++at;
    if (at[0] == '.' && (at[1] == '/' || at[1] == 0)) {
      ++at;
      continue;
    }
    if (at[0] == '.' && at[1] == '.' && (at[2] == '/' || at[2] == 0)) {
      ++ups;
      at += 2;
      continue;
    }
    return ups;
  }
}

}  // namespace velk
