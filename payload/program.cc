#include "payload/program.h"

#include "payload/format.h"
#include "payload/xxhash64.h"

namespace velk {
namespace {

// The DOS header's pointer to the PE header.
constexpr size_t kPeHeaderPointerAt = 0x3C;
constexpr size_t kDosHeaderSize = 0x40;
// "PE\0\0" and the COFF file header, before the optional header.
constexpr size_t kPeHeadSize = 24;
constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
// In the optional header: its checksum; and, after the fields that differ
// between PE32 and PE32+, the count of data directories and the first one.
constexpr size_t kChecksumAt = 64;
constexpr size_t kDirectoryCountAt32 = 92;
constexpr size_t kDirectoryCountAt64 = 108;
// The certificate table is data directory 4, each directory 8 bytes.
constexpr uint32_t kCertificatesDirectory = 4;
constexpr size_t kDirectorySize = 8;
constexpr size_t kSectionHeaderSize = 40;
// Signing aligns the table to 8 bytes, and each certificate in it.
constexpr uint32_t kAlignment = 8;

uint16_t read_le16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool read_exactly(PayloadSource& source, int64_t offset, void* buffer,
                  size_t count) {
  return source.source_read_at(offset, buffer, count) ==
         static_cast<long>(count);
}

}  // namespace

bool parse_program_layout(const unsigned char* head, size_t size,
                          ProgramLayout* layout) {
  *layout = ProgramLayout();
  if (size < kDosHeaderSize || head[0] != 'M' || head[1] != 'Z') return false;
  // Sizes of 32 bits added to offsets below 4 KiB: no sum overflows.
  uint64_t pe_at = read_le32(head + kPeHeaderPointerAt);
  uint64_t optional_at = pe_at + kPeHeadSize;
  if (optional_at + kDirectoryCountAt64 + 4 > size ||
      read_le32(head + pe_at) != 0x4550)  // "PE\0\0"
    return false;
  const unsigned char* optional = head + optional_at;
  uint16_t magic = read_le16(optional);
  if (magic != kPe32 && magic != kPe32Plus) return false;
  size_t count_at = magic == kPe32 ? kDirectoryCountAt32 : kDirectoryCountAt64;
  size_t entry_at = count_at + 4 + kCertificatesDirectory * kDirectorySize;
  uint16_t optional_size = read_le16(head + pe_at + 20);
  uint64_t sections_at = optional_at + optional_size;
  uint16_t sections = read_le16(head + pe_at + 6);
  if (read_le32(optional + count_at) <= kCertificatesDirectory ||
      optional_size < entry_at + kDirectorySize ||
      sections_at + uint64_t{sections} * kSectionHeaderSize > size)
    return false;
  uint64_t image_end = 0;
  for (const unsigned char* section = head + sections_at; sections-- > 0;
       section += kSectionHeaderSize) {
    uint64_t bytes = read_le32(section + 16);
    uint64_t end = read_le32(section + 20) + bytes;
    if (bytes != 0 && end > image_end) image_end = end;
  }
  if (image_end > UINT32_MAX) return false;
  layout->pe = true;
  layout->checksum_at = static_cast<uint32_t>(optional_at + kChecksumAt);
  layout->certificates_entry_at = static_cast<uint32_t>(optional_at + entry_at);
  layout->table_at = read_le32(optional + entry_at);
  layout->table_size = read_le32(optional + entry_at + 4);
  layout->image_end = static_cast<uint32_t>(image_end);
  return true;
}

bool read_program_layout(PayloadSource& source, ProgramLayout* layout) {
  unsigned char head[kProgramHeadersSize];
  long got = source.source_read_at(0, head, sizeof head);
  return got > 0 &&
         parse_program_layout(head, static_cast<size_t>(got), layout);
}

SignatureFault find_payload_end(PayloadSource& source, int64_t length,
                                const ProgramLayout& layout,
                                int64_t* payload_end) {
  if (!layout.pe || !layout.is_signed()) {
    *payload_end = length;
    return SignatureFault::None;
  }
  int64_t table_at = layout.table_at;
  int64_t table_end = table_at + layout.table_size;
  if (layout.table_at == 0 || layout.table_size == 0)
    return SignatureFault::Empty;
  if (layout.table_size % kAlignment != 0) return SignatureFault::BadSize;
  if (table_end > length) return SignatureFault::PastEnd;
  if (table_end < length) return SignatureFault::NotAtEnd;
  int64_t image_end = layout.image_end;
  if (table_at < image_end + static_cast<int64_t>(kTrailerSize))
    return SignatureFault::InProgram;
  // The trailer, then up to 7 zero bytes: the trailer that points at the
  // program's end says where the payload ends. The zero bytes alone could
  // not say it, since a trailer's last bytes are often zero too.
  unsigned char tail[kTrailerSize + kAlignment - 1];
  int64_t from = table_at - static_cast<int64_t>(sizeof tail);
  if (from < image_end) from = image_end;
  size_t count = static_cast<size_t>(table_at - from);
  if (!read_exactly(source, from, tail, count))
    return SignatureFault::NoPayload;
  for (size_t padding = 0; padding + kTrailerSize <= count; ++padding) {
    const unsigned char* trailer = tail + count - padding - kTrailerSize;
    if (read_le32(trailer) != layout.image_end) continue;
    for (size_t i = count - padding; i < count; ++i)
      if (tail[i] != 0) return SignatureFault::Padding;
    *payload_end = table_at - static_cast<int64_t>(padding);
    return SignatureFault::None;
  }
  return SignatureFault::NoPayload;
}

const char* signature_fault_text(SignatureFault fault) {
  switch (fault) {
    case SignatureFault::None:
      break;
    case SignatureFault::Empty:
      return "has no offset or no size";
    case SignatureFault::BadSize:
      return "is not a multiple of 8 bytes";
    case SignatureFault::PastEnd:
      return "runs past the file's end";
    case SignatureFault::NotAtEnd:
      return "ends before the file does";
    case SignatureFault::InProgram:
      return "starts inside the program";
    case SignatureFault::NoPayload:
      return "does not follow the payload";
    case SignatureFault::Padding:
      return "follows bytes that are not zero";
  }
  return "is sound";
}

bool program_check(PayloadSource& source, uint32_t first_record,
                   const ProgramLayout& layout, unsigned char* buffer,
                   size_t capacity, uint32_t* check) {
  // The stretches around the checksum and the certificate table entry
  // (the one comes before the other), left out when the headers lie whole
  // in front of the first record; else one stretch, the whole program.
  int64_t bounds[6] = {0, 0, 0, 0, 0, first_record};
  int64_t entry_end =
      static_cast<int64_t>(layout.certificates_entry_at) + kDirectorySize;
  if (layout.pe && entry_end <= first_record) {
    bounds[1] = layout.checksum_at;
    bounds[2] = layout.checksum_at + 4;
    bounds[3] = layout.certificates_entry_at;
    bounds[4] = entry_end;
  }
  Xxh64 hash;
  for (int stretch = 0; stretch < 6; stretch += 2) {
    for (int64_t at = bounds[stretch]; at < bounds[stretch + 1];) {
      int64_t left = bounds[stretch + 1] - at;
      size_t count = left < static_cast<int64_t>(capacity)
                         ? static_cast<size_t>(left)
                         : capacity;
      if (!read_exactly(source, at, buffer, count)) return false;
      hash.update(buffer, count);
      at += static_cast<int64_t>(count);
    }
  }
  *check = hash.check();
  return true;
}

}  // namespace velk
