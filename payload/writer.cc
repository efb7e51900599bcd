/*
 * Builds a payload as a byte stream through a caller's sink. Every record is encoded, counted and
 * hashed for the Seal. A File record's data is hashed as it arrives, and once the declared size is
 * reached, its member check joins checks_. Extension values are split into a header and Continued
 * records. offset_ follows the file offset from the end of the stub, and seal() and then finish()
 * close the payload.
 */
#include "payload/writer.h"

#include "payload/extension.h"

namespace velk {

InstallRecord make_record(RecordKind kind, std::string_view name,
                          uint16_t date, uint16_t time, uint32_t size) {
  // Value-initialised, so unused name bytes and fields are zero.
  InstallRecord record{};
  record.kind = static_cast<uint16_t>(kind);
  // An empty view may hold no pointer at all, which memcpy must never get.
  name.copy(record.name, kMaxNameLength);
  record.date = date;
  record.time = time;
  record.size = size;
  return record;
}

PayloadWriter::Sink append_to(std::vector<unsigned char>& out) {
  // Always reports success.
  return [&out](std::span<const unsigned char> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  };
}

// For example, with a 4096-byte stub, the first record and offset_ both start at 4096.
PayloadWriter::PayloadWriter(Sink sink, uint64_t stub_size)
    : sink_(std::move(sink)), first_record_(stub_size), offset_(stub_size) {}

bool PayloadWriter::put(std::span<const unsigned char> bytes) {
  // offset_ counts bytes handed to the sink, whether or not the sink kept them.
  offset_ += bytes.size();
  return sink_(bytes);
}

bool PayloadWriter::put_record(const unsigned char bytes[kRecordSize]) {
  // Every record counts toward the Seal, extension records included.
  ++records_;
  records_hash_.update(bytes, kRecordSize);
  return put({bytes, kRecordSize});
}

bool PayloadWriter::record(const InstallRecord& record) {
  unsigned char bytes[kRecordSize];
  encode_record(record, bytes);
  if (is_kind(record, RecordKind::File)) {
    member_ = record;
    member_left_ = record.size;
    member_check_ = MemberCheck();
    // A zero-size member gets no data() call to finish it, so its check is taken at once.
    if (member_left_ == 0) checks_.push_back(member_check_.finish(member_));
  }
  return put_record(bytes);
}

bool PayloadWriter::named(RecordKind kind, std::string_view name,
                          uint16_t date, uint16_t time, uint32_t size) {
  return record(make_record(kind, name, date, time, size));
}

bool PayloadWriter::mode(RecordKind kind) { return named(kind, {}); }

bool PayloadWriter::directory(std::string_view name) {
  return named(RecordKind::Directory, name);
}

bool PayloadWriter::file(std::string_view name, uint16_t date, uint16_t time,
                         std::span<const unsigned char> data) {
  return file_header(name, date, time, static_cast<uint32_t>(data.size())) &&
         this->data(data);
}

bool PayloadWriter::file_header(std::string_view name, uint16_t date,
                                uint16_t time, uint32_t size) {
  return named(RecordKind::File, name, date, time, size);
}

bool PayloadWriter::data(std::span<const unsigned char> bytes) {
  // Only the declared size is hashed. For example, with size 10 and 16 bytes given, 10 are hashed
  // and all 16 are written. Data with no member pending is written unhashed.
  if (member_left_ > 0) {
    size_t counted = bytes.size() < member_left_
                         ? bytes.size()
                         : static_cast<size_t>(member_left_);
    member_check_.add(bytes.first(counted));
    member_left_ -= counted;
    if (member_left_ == 0) checks_.push_back(member_check_.finish(member_));
  }
  return put(bytes);
}

bool PayloadWriter::execute(std::string_view command_line) {
  return named(RecordKind::Execute, command_line);
}

bool PayloadWriter::remove(std::string_view name) {
  return named(RecordKind::Delete, name);
}

bool PayloadWriter::touch(std::string_view name, uint16_t date,
                          uint16_t time) {
  return named(RecordKind::Touch, name, date, time);
}

bool PayloadWriter::extension(RecordKind kind,
                              std::span<const unsigned char> value) {
  // One header record and as many Continued records as the value needs.
  size_t count = extension_record_count(value.size());
  for (size_t index = 0; index < count; ++index) {
    unsigned char bytes[kRecordSize];
    encode_extension_record(kind, value.data(), value.size(), index, bytes);
    if (!put_record(bytes)) return false;
  }
  return true;
}

namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

bool PayloadWriter::long_name(std::string_view utf8) {
  return extension(RecordKind::LongName, bytes_of(utf8));
}

bool PayloadWriter::permissions(uint16_t mode) {
  // Little-endian: low byte first.
  const unsigned char value[2] = {static_cast<unsigned char>(mode),
                                  static_cast<unsigned char>(mode >> 8)};
  return extension(RecordKind::Mode, value);
}

bool PayloadWriter::exact_time(int64_t seconds) {
  unsigned char value[8];
  write_le(static_cast<uint64_t>(seconds), value, 8);
  return extension(RecordKind::Stamp, value);
}

bool PayloadWriter::link(std::string_view name, std::string_view target) {
  // The target goes before the name.
  return extension(RecordKind::LinkTarget, bytes_of(target)) &&
         extension(RecordKind::Link, bytes_of(name));
}

bool PayloadWriter::remove_directory(std::string_view path) {
  return extension(RecordKind::RemoveDirectory, bytes_of(path));
}

bool PayloadWriter::expectation(Expected state, uint64_t size, uint64_t hash,
                                std::string_view path) {
  ExpectationValue value;
  value.state = state;
  value.size = size;
  value.hash = hash;
  // A fixed-size head, then the path bytes with no terminator.
  std::vector<unsigned char> bytes(kExpectationHead);
  encode_expectation_head(value, bytes.data());
  bytes.insert(bytes.end(), path.begin(), path.end());
  return extension(RecordKind::Expect, bytes);
}

bool PayloadWriter::package_text(RecordKind kind, std::string_view utf8) {
  return extension(kind, bytes_of(utf8));
}

bool PayloadWriter::codec(const CodecValue& value) {
  unsigned char bytes[kCodecValueSize];
  encode_codec_value(value, bytes);
  return extension(RecordKind::Codec, bytes);
}

bool PayloadWriter::block_checks(std::span<const uint32_t> checks) {
  std::vector<unsigned char> bytes(checks.size() * kCheckSize);
  // Each check is written as 32 bits, little-endian.
  for (size_t i = 0; i < checks.size(); ++i)
    write_le32(checks[i], bytes.data() + i * kCheckSize);
  return extension(RecordKind::BlockChecks, bytes);
}

bool PayloadWriter::seal(std::optional<uint32_t> program) {
  SealValue value;
  value.first_record = static_cast<uint32_t>(first_record_);
  // The check covers the records so far; the Seal's own records are hashed after it is taken.
  value.check = records_hash_.check();
  value.covers_program = program.has_value();
  value.program = program.value_or(0);
  unsigned char bytes[kProgramSealValueSize];
  // The first encoding only measures the value: its length sets how many records the Seal takes.
  // For example, 40 earlier records and a Seal of 2 records give a count of 42, which is then
  // encoded again.
  size_t length = encode_seal_value(value, bytes);
  value.records = records_ + static_cast<uint32_t>(extension_record_count(length));
  encode_seal_value(value, bytes);
  return extension(RecordKind::Seal, {bytes, length});
}

uint32_t MemberCheck::finish(const InstallRecord& record) {
  unsigned char bytes[kRecordSize];
  // The record hashed is the one kept when the File record was written, with the name and size the
  // payload carries.
  encode_record(record, bytes);
  hash_.update(bytes, kRecordSize);
  return hash_.check();
}

bool PayloadWriter::finish() {
  unsigned char trailer[kTrailerSize];
  // write_le32 fills the trailer's first four bytes with the first record's offset.
  write_le32(static_cast<uint32_t>(first_record_), trailer);
  return put(trailer);
}

}  // namespace velk
