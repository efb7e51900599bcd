#include "payload/writer.h"

namespace velk {

InstallRecord make_record(RecordKind kind, std::string_view name,
                          uint16_t date, uint16_t time, uint32_t size) {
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
  return [&out](std::span<const unsigned char> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  };
}

PayloadWriter::PayloadWriter(Sink sink, uint64_t stub_size)
    : sink_(std::move(sink)), first_record_(stub_size), offset_(stub_size) {}

bool PayloadWriter::put(std::span<const unsigned char> bytes) {
  offset_ += bytes.size();
  return sink_(bytes);
}

bool PayloadWriter::record(const InstallRecord& record) {
  unsigned char bytes[kRecordSize];
  encode_record(record, bytes);
  return put(bytes);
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
         put(data);
}

bool PayloadWriter::file_header(std::string_view name, uint16_t date,
                                uint16_t time, uint32_t size) {
  return named(RecordKind::File, name, date, time, size);
}

bool PayloadWriter::data(std::span<const unsigned char> bytes) {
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

bool PayloadWriter::finish() {
  unsigned char trailer[kTrailerSize];
  write_le32(static_cast<uint32_t>(first_record_), trailer);
  return put(trailer);
}

}  // namespace velk
