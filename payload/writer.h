// Writes a payload behind a stub: records, member data and the trailer, byte
// for byte as the installer reads them. The builder and the tests use it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/record_table.h"

namespace velk {

class PayloadWriter {
 public:
  // Receives the bytes in order; returns false when they could not be kept.
  using Sink = std::function<bool(std::span<const unsigned char>)>;

  // `stub_size` bytes have already gone to the sink: the first record
  // follows them.
  PayloadWriter(Sink sink, uint64_t stub_size);

  bool mode(RecordKind kind);  // KeepExisting or Overwrite
  bool directory(std::string_view name);
  bool file(std::string_view name, uint16_t date, uint16_t time,
            std::span<const unsigned char> data);
  // The record of a member whose data the caller writes next with data().
  bool file_header(std::string_view name, uint16_t date, uint16_t time,
                   uint32_t size);
  bool data(std::span<const unsigned char> bytes);
  bool execute(std::string_view command_line);
  bool remove(std::string_view name);  // a Delete record
  bool touch(std::string_view name, uint16_t date, uint16_t time);
  // Any record as it stands, for kinds outside the table too.
  bool record(const InstallRecord& record);
  bool finish();  // the trailer

  uint64_t offset() const { return offset_; }

 private:
  bool put(std::span<const unsigned char> bytes);
  bool named(RecordKind kind, std::string_view name, uint16_t date = 0,
             uint16_t time = 0, uint32_t size = 0);

  Sink sink_;
  uint64_t first_record_;
  uint64_t offset_;
};

// A record with `name` copied in (cut to 13 bytes) and the other fields set.
InstallRecord make_record(RecordKind kind, std::string_view name,
                          uint16_t date = 0, uint16_t time = 0,
                          uint32_t size = 0);

// A sink that appends to a vector, for payloads built in memory.
PayloadWriter::Sink append_to(std::vector<unsigned char>& out);

}  // namespace velk
