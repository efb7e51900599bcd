// Windows programs and their signatures made by hand for tests: the headers
// of a PE program, and what Authenticode signing does to an installer
// (zero bytes to a multiple of 8, a certificate table, the table's entry and
// a new checksum in the PE header), so that each can be made wrong.
#pragma once

#include <stdint.h>

#include <vector>

#include "payload/bytes_source.h"
#include "payload/format.h"
#include "payload/program.h"

namespace velk::test {

using Bytes = std::vector<unsigned char>;

// Where the synthetic program keeps its PE header.
inline constexpr size_t kPeHeaderAt = 0x40;

inline void put_le16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<unsigned char>(value);
  bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// A PE32+ program (or PE32, as 32-bit Windows programs are) of `size` bytes,
// at least 1 KiB: its headers, one section from 512 bytes to its end, and
// bytes that are not zero in between.
inline Bytes pe_program(size_t size = 1024, bool pe32 = false) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  write_le32(kPeHeaderAt, bytes.data() + 0x3C);
  const size_t pe = kPeHeaderAt, optional = pe + 24;
  write_le32(0x4550, bytes.data() + pe);  // "PE\0\0"
  put_le16(bytes, pe + 4, 0x8664);
  put_le16(bytes, pe + 6, 1);  // one section
  // The fields after the first 92 bytes of the optional header are 16
  // bytes longer in PE32+.
  const size_t longer = pe32 ? 0 : 16;
  put_le16(bytes, pe + 20, static_cast<uint16_t>(0xE0 + longer));
  put_le16(bytes, optional, pe32 ? 0x10B : 0x20B);
  write_le32(16, bytes.data() + optional + 92 + longer);  // data directories
  for (size_t i = optional + 96 + longer; i < optional + 0xE0 + longer; ++i)
    bytes[i] = 0;
  const size_t section = optional + 0xE0 + longer;
  write_le32(static_cast<uint32_t>(size - 512), bytes.data() + section + 16);
  write_le32(512, bytes.data() + section + 20);
  return bytes;
}

inline ProgramLayout layout_of(const Bytes& bytes) {
  BytesSource source(bytes);
  ProgramLayout layout;
  read_program_layout(source, &layout);
  return layout;
}

// Signs `bytes` as signtool and osslsigncode lay a signature out; returns
// where the certificate table starts.
inline size_t sign_like_authenticode(Bytes& bytes, uint32_t table_size = 1448) {
  ProgramLayout layout = layout_of(bytes);
  while (bytes.size() % 8 != 0) bytes.push_back(0);
  size_t table_at = bytes.size();
  bytes.resize(table_at + table_size, 0x5A);
  write_le32(table_size, bytes.data() + table_at);  // WIN_CERTIFICATE
  put_le16(bytes, table_at + 4, 0x0200);
  put_le16(bytes, table_at + 6, 0x0002);
  write_le32(static_cast<uint32_t>(table_at),
             bytes.data() + layout.certificates_entry_at);
  write_le32(table_size, bytes.data() + layout.certificates_entry_at + 4);
  write_le32(0x00C0FFEE, bytes.data() + layout.checksum_at);
  return table_at;
}

}  // namespace velk::test
