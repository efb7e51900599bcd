// Writes a payload behind a stub: records, member data and the trailer, byte
// for byte as the installer reads them. The builder and the tests use it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/codec.h"
#include "payload/expectation.h"
#include "payload/record_table.h"
#include "payload/xxhash64.h"

namespace velk {
// The check of a member: the low 32 bits of XXH64 over its data, then its
// File record's 26 bytes.
class MemberCheck {
 public:
  void add(std::span<const unsigned char> data) {
    hash_.update(data.data(), data.size());
  }
  uint32_t finish(const InstallRecord& record);

 private:
  Xxh64 hash_;
};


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

  // Extensions (extension.h). The prefixes apply to the next record the
  // writer is given; the caller puts them in the order the check accepts.
  // A long name, path or command line: UTF-8, '/' between path parts.
  bool long_name(std::string_view utf8);
  bool permissions(uint16_t mode);  // a Mode
  bool exact_time(int64_t seconds);  // a Stamp: since 1970-01-01 UTC
  // A symbolic link `name` in the destination directory, pointing at
  // `target`; a Stamp for it goes first.
  bool link(std::string_view name, std::string_view target);
  // A RemoveDirectory: the directory `path` goes when it is empty.
  bool remove_directory(std::string_view path);
  // An Expect: what an update expects at `path` (expectation.h), after the
  // package texts and before any other record.
  bool expectation(Expected state, uint64_t size, uint64_t hash,
                   std::string_view path);
  // Description, Notice, StartName or CompletionLine, before any other
  // record.
  bool package_text(RecordKind kind, std::string_view utf8);
  // The header and Continued records that carry `value`.
  bool extension(RecordKind kind, std::span<const unsigned char> value);
  // A Codec for the File record that follows.
  bool codec(const CodecValue& value);
  // The BlockChecks that starts a solid block's content.
  bool block_checks(std::span<const uint32_t> checks);
  // The Seal: after every other record, before the trailer. With the
  // check of the program in front of the payload (program.h), it covers
  // the program too.
  bool seal(std::optional<uint32_t> program = std::nullopt);
  bool finish();  // the trailer

  uint64_t offset() const { return offset_; }
  // The check of each File record written so far, with its data, in order:
  // what a block's BlockChecks lists, and a Codec carries.
  const std::vector<uint32_t>& member_checks() const { return checks_; }

 private:
  bool put(std::span<const unsigned char> bytes);
  // Records go through here: the Seal counts and checks them.
  bool put_record(const unsigned char bytes[kRecordSize]);
  bool named(RecordKind kind, std::string_view name, uint16_t date = 0,
             uint16_t time = 0, uint32_t size = 0);

  Sink sink_;
  uint64_t first_record_;
  uint64_t offset_;
  uint32_t records_ = 0;
  Xxh64 records_hash_;
  // The File record whose data is being written, and how much is to come.
  InstallRecord member_ = {};
  uint64_t member_left_ = 0;
  MemberCheck member_check_;
  std::vector<uint32_t> checks_;
};


// A record with `name` copied in (cut to 13 bytes) and the other fields set.
InstallRecord make_record(RecordKind kind, std::string_view name,
                          uint16_t date = 0, uint16_t time = 0,
                          uint32_t size = 0);

// A sink that appends to a vector, for payloads built in memory.
PayloadWriter::Sink append_to(std::vector<unsigned char>& out);

}  // namespace velk
