// Extension records: their bytes, the values the reader gives back, and
// every way a sequence can be broken, which the structure check refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "payload/check.h"
#include "payload/extension.h"
#include "payload/reader.h"
#include "payload/xxhash64.h"
#include "platform/utf8_text.h"
#include "payload/bytes_source.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::InstallerImage;
using Bytes = std::vector<unsigned char>;

// Gives a byte view of the string's own storage without copying, so the string must outlive the
// span.
std::span<const unsigned char> span_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// What the reader made of one record that was not part of a sequence.
struct Seen {
  // Record for a record that stands alone, Action for a Link. Part events never reach a Seen,
  // because read_all skips them.
  ExtensionEvent event;
  uint16_t kind;
  std::string long_name;  // "-" for none
  int mode;               // -1 for none
  long long seconds;      // -1 for none
  // Empty when the record has no link target.
  std::string target;
};

// Results of read_all: the seen records, the structure check's verdict, and the Description text
// if the package gave one.
struct Reading {
  std::vector<Seen> seen;
  PayloadCheck check;
  std::string description;
};

// Makes two passes. check_payload first runs the reader over the whole payload. Only if that
// verdict is sound is the reader reset and the chain walked again, from check.first_record to the
// trailer. In that walk each record's event and extras are collected.
Reading read_all(const Bytes& bytes) {
  Reading reading;
  BytesSource source(bytes);
  ExtensionReader reader;
  reading.check = check_payload(source, reader, read_signed_program);
  // Taken from the checking pass, before reset() below, so it is filled even when the payload is
  // refused.
  if (const char* text = reader.package_text(TextRole::Description))
    reading.description = text;
  if (!reading.check.sound()) return reading;
  // The checking pass left the reader part-way through its own walk. Without this reset, the
  // second walk would start from that state.
  reader.reset();
  RecordChain chain(source, reading.check.first_record,
                    reading.check.trailer_at());
  RecordAt at;
  while (chain.next(&at) == ChainStep::Record) {
    ExtensionEvent event = reader.take(at);
    // Part means the record only added to a sequence or prefix. Its effect shows in the extras of
    // the record it leads to.
    if (event == ExtensionEvent::Part) continue;
    const RecordExtras& x = reader.extras();
    reading.seen.push_back(
        {event, at.record.kind,
         x.long_name != nullptr ? std::string(x.long_name, x.long_name_length)
                                : "-",
         x.has_mode ? x.mode : -1, x.has_stamp ? x.seconds : -1,
         x.link_target != nullptr ? x.link_target : ""});
  }
  return reading;
}

// Turns the verdict into the single line the messages below are compared with. The buffer is 300
// bytes.
std::string describe(const PayloadCheck& check) {
  char line[300];
  describe_damage(check, line, sizeof line);
  return line;
}

// 0xCBF43926 is the standard CRC-32 check value for "123456789". An empty input gives 0.
TEST(ExtensionTest, Crc32IsTheOneZipUses) {
  EXPECT_EQ(0xCBF43926u, crc32(span_of("123456789").data(), 9));
  EXPECT_EQ(0u, crc32(nullptr, 0));
}

TEST(ExtensionTest, HeaderAndContinuedRecordsHaveTheirDocumentedBytes) {
  std::string value = "a-name-of-twenty-bytes";  // 22 bytes: 14 + 8
  // From the count formula at 579: 1 + (22 - 14 + 17) / 18 = 1 + 1 = 2.
  ASSERT_EQ(2u, extension_record_count(value.size()));
  unsigned char header[kRecordSize], more[kRecordSize];
  encode_extension_record(RecordKind::LongName, span_of(value).data(),
                          value.size(), 0, header);
  encode_extension_record(RecordKind::LongName, span_of(value).data(),
                          value.size(), 1, more);
  uint32_t crc = crc32(span_of(value).data(), value.size());
  EXPECT_EQ(0x9DA74296u, crc);  // as docs/format.md shows it
  Bytes expected_header = {11, 0, 0x76, 0x65, 0x78, 0x1A, 22, 0,
                           static_cast<unsigned char>(crc),
                           static_cast<unsigned char>(crc >> 8),
                           static_cast<unsigned char>(crc >> 16),
                           static_cast<unsigned char>(crc >> 24)};
  // A header carries the first 14 value bytes after its 12 leading bytes. Here those 14 bytes fill
  // it, so no padding is added.
  expected_header.insert(expected_header.end(), value.begin(),
                         value.begin() + 14);
  // The Continued record at index 1 takes the remaining 8 bytes after its 8 leading bytes. It is
  // zero-padded to kRecordSize, which the 12 + 14 header shows is 26 bytes.
  Bytes expected_more = {10, 0, 0x76, 0x65, 0x78, 0x1A, 1, 0};
  expected_more.insert(expected_more.end(), value.begin() + 14, value.end());
  expected_more.resize(kRecordSize, 0);
  EXPECT_EQ(expected_header, Bytes(header, header + kRecordSize));
  EXPECT_EQ(expected_more, Bytes(more, more + kRecordSize));
}

TEST(ExtensionTest, ASealThatCoversTheProgramHasItsDocumentedBytes) {
  SealValue seal;
  seal.first_record = 67072;
  seal.records = 4;
  seal.check = 0x1B2C3D4E;
  seal.covers_program = true;
  seal.program = 0x5A6B7C8D;
  unsigned char value[kProgramSealValueSize];
  // The program-covering seal value is 16 bytes. That takes two records: 14 bytes in the header
  // and the last 2 in a Continued record.
  ASSERT_EQ(16u, encode_seal_value(seal, value));
  EXPECT_EQ(0x8DDAC769u, crc32(value, sizeof value));  // as docs/format.md
  ASSERT_EQ(2u, extension_record_count(sizeof value));
  unsigned char header[kRecordSize], more[kRecordSize];
  encode_extension_record(RecordKind::Seal, value, sizeof value, 0, header);
  encode_extension_record(RecordKind::Seal, value, sizeof value, 1, more);
  const Bytes documented_header = {
      0x16, 0x00, 0x76, 0x65, 0x78, 0x1A, 0x10, 0x00, 0x69,
      0xC7, 0xDA, 0x8D, 0x00, 0x06, 0x01, 0x00, 0x04, 0x00,
      0x00, 0x00, 0x4E, 0x3D, 0x2C, 0x1B, 0x8D, 0x7C};
  Bytes documented_more = {0x0A, 0x00, 0x76, 0x65, 0x78, 0x1A, 0x01, 0x00,
                           0x6B, 0x5A};
  documented_more.resize(kRecordSize, 0);
  EXPECT_EQ(documented_header, Bytes(header, header + kRecordSize));
  EXPECT_EQ(documented_more, Bytes(more, more + kRecordSize));
  SealValue read;
  // A null return means the value decoded without complaint. The fields then come back as they
  // were set.
  ASSERT_EQ(nullptr, decode_seal_value(value, sizeof value, &read));
  EXPECT_TRUE(read.covers_program);
  EXPECT_EQ(0x5A6B7C8Du, read.program);
}

TEST(ExtensionTest, AnExpectHasItsDocumentedBytes) {
  std::string program = "#!/bin/sh\necho 1\n";
  uint64_t hash = xxh64(program.data(), program.size());
  EXPECT_EQ(0x7FE62077DC49F9D2u, hash);  // as docs/format.md shows it
  std::vector<unsigned char> payload;
  // The writer appends every record it makes into `payload`. The comparison below therefore covers
  // all bytes of the Expect sequence, and nothing else.
  PayloadWriter writer(append_to(payload), 0);
  writer.expectation(Expected::Replaced, program.size(), hash, "bin/prog");
  Bytes documented = {
      0x17, 0x00, 0x76, 0x65, 0x78, 0x1A, 0x19, 0x00, 0x9C, 0x6B, 0xCC, 0x70,
      0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD2, 0xF9, 0x49,
      0xDC, 0x77, 0x0A, 0x00, 0x76, 0x65, 0x78, 0x1A, 0x01, 0x00, 0x20, 0xE6,
      0x7F, 0x62, 0x69, 0x6E, 0x2F, 0x70, 0x72, 0x6F, 0x67, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(documented, payload);
}

TEST(ExtensionTest, ValuesOfEveryLengthComeBackWhole) {
  // The lengths sit on either side of the header's 14 bytes and of 32. At 32, a header and one
  // Continued record are exactly full; 33 needs a third record.
  for (size_t length : {1u, 13u, 14u, 15u, 32u, 33u, 255u, 4095u}) {
    std::string name(length, 'n');
    for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
    InstallerImage image;
    // The directory's long path is "x/" plus at most 253 characters of the name.
    image.writer().long_name("x/" + name.substr(0, length > 253 ? 253 : length));
    image.writer().directory("X");
    image.writer().long_name(name);
    image.writer().execute(":");
    Reading reading = read_all(image.finish());
    ASSERT_TRUE(reading.check.sound()) << length << ": "
                                       << describe(reading.check);
    // One entry for the Directory and one for the Execute. The LongName records before each are
    // Part events and are not collected.
    ASSERT_EQ(2u, reading.seen.size());
    EXPECT_EQ(name, reading.seen[1].long_name) << length;
    // For example, 33 gives 1 + (19 + 17) / 18 = 3 and 32 gives 1 + (18 + 17) / 18 = 2. Each
    // Continued record holds 18 bytes, with the division rounding up.
    EXPECT_EQ(1 + (length <= 14 ? 0 : (length - 14 + 17) / 18),
              extension_record_count(length));
  }
}

TEST(ExtensionTest, PrefixesApplyToTheRecordAfterThemOnly) {
  InstallerImage image;
  image.writer().package_text(RecordKind::Description, "Tiny wiki 1.0");
  image.writer().long_name("\xE6\x97\xA5\xE6\x9C\xAC.txt");  // 日本.txt
  image.writer().permissions(0755);
  image.writer().exact_time(-86400);
  image.writer().file("______~1.TXT", 0x21, 0, test::bytes_of("x"));
  image.writer().file("PLAIN.TXT", 0x21, 0, test::bytes_of("y"));
  image.writer().exact_time(4102444800);  // 2100-01-01
  image.writer().link("latest", "../share/v2");
  Reading reading = read_all(image.finish());
  ASSERT_TRUE(reading.check.sound()) << describe(reading.check);
  EXPECT_EQ("Tiny wiki 1.0", reading.description);
  // The Description, the LongName, Mode and Stamp prefixes, and the LinkTarget all count as parts.
  // Only the two Files and the Link are seen.
  ASSERT_EQ(3u, reading.seen.size());
  const Seen& first = reading.seen[0];
  EXPECT_EQ(ExtensionEvent::Record, first.event);
  EXPECT_EQ("\xE6\x97\xA5\xE6\x9C\xAC.txt", first.long_name);
  EXPECT_EQ(0755, first.mode);
  EXPECT_EQ(-86400, first.seconds);
  const Seen& second = reading.seen[1];
  EXPECT_EQ("-", second.long_name);
  EXPECT_EQ(-1, second.mode);
  EXPECT_EQ(-1, second.seconds);
  // The Link reports the name it was written with as its long name, and its target. It also takes
  // the exact time written before it.
  const Seen& link = reading.seen[2];
  EXPECT_EQ(ExtensionEvent::Action, link.event);
  EXPECT_EQ("latest", link.long_name);
  EXPECT_EQ("../share/v2", link.target);
  EXPECT_EQ(4102444800, link.seconds);
}

TEST(ExtensionTest, KindsOfExtensionsWithoutTheSignatureAreStrayAndPassedOver) {
  // An older payload may hold records of these kinds with anything in them.
  InstallerImage image;
  // Ten kinds written as ordinary records, not through the extension encoder. The reader treats
  // them as plain records rather than broken sequences.
  for (uint16_t kind = 10; kind < 20; ++kind) {
    InstallRecord stray = make_record(static_cast<RecordKind>(kind), "OLD");
    stray.size = 12;
    image.writer().record(stray);
  }
  image.writer().file("A", 0x21, 0, test::bytes_of("x"));
  Reading reading = read_all(image.finish());
  ASSERT_TRUE(reading.check.sound()) << describe(reading.check);
  // The ten strays and the File each arrive as an ordinary Record, with nothing attached.
  ASSERT_EQ(11u, reading.seen.size());
  for (const Seen& seen : reading.seen) {
    EXPECT_EQ(ExtensionEvent::Record, seen.event);
    EXPECT_EQ("-", seen.long_name);
  }
}

TEST(ExtensionTest, LinkTargetsThatStayBelowTheirStartAreCounted) {
  // The count is the most levels the path climbs above where it starts. Here "." and empty
  // segments add nothing, so "./..//./a/." climbs one level, the same as "..".
  EXPECT_EQ(0u, link_target_ups("a/b"));
  EXPECT_EQ(2u, link_target_ups("../../a"));
  EXPECT_EQ(1u, link_target_ups("./..//./a/."));
  EXPECT_EQ(1u, link_target_ups(".."));
}

// A payload with one extension sequence spoilt by `damage`.
struct BrokenCase {
  const char* what;
  std::function<void(PayloadWriter&)> write;
  ExtensionFault fault;
  const char* message;  // null when any wording will do
};

// Puts bytes in as they stand, for records decoding would not keep.
void raw_bytes(PayloadWriter& writer, const unsigned char* bytes) {
  writer.data({bytes, kRecordSize});
}

// Encodes only the record at `index` of the value's sequence and passes it to `spoil` when one is
// given. It then writes the record as raw bytes. A case can thus leave out, reorder or corrupt
// single records of a sequence.
void spoilt(PayloadWriter& writer, RecordKind kind, const std::string& value,
            size_t index, const std::function<void(unsigned char*)>& spoil) {
  unsigned char bytes[kRecordSize];
  encode_extension_record(kind, span_of(value).data(), value.size(), index,
                          bytes);
  if (spoil) spoil(bytes);
  raw_bytes(writer, bytes);
}

// Writes the full, correctly chained sequence for any value of any kind. The value itself can then
// be wrong in ways the typed helpers would not produce.
void whole(PayloadWriter& writer, RecordKind kind, const std::string& value) {
  writer.extension(kind, span_of(value));
}

// 40 bytes need 1 + (26 + 17) / 18 = 3 records. Writing index 0 alone, or 0 and 1, always leaves
// the sequence short.
const std::string kForty(40, 'f');

// The damage messages number records from 1, at offset 1000, with each record 26 bytes further on.
// A fault found when a value completes is reported at the value's last Continued record.
TEST(ExtensionTest, EveryBrokenSequenceIsDamageFoundBeforeAnythingIsDone) {
  BrokenCase cases[] = {
      {"a header cut off by the next record",
       [](PayloadWriter& w) {
         // Only the header of three records is written, so the File arrives as record 2 while the
         // sequence still expects more.
         spoilt(w, RecordKind::LongName, kForty, 0, {});
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::Cut,
       "record 2 at offset 1026 (File): LongName sequence is cut short by "
       "the next record"},
      {"a sequence cut off by the trailer",
       [](PayloadWriter& w) {
         // The Overwrite record comes first, so the header is record 2 and index 1 is record 3.
         // The trailer then comes where index 2 should stand.
         w.mode(RecordKind::Overwrite);
         spoilt(w, RecordKind::LongName, kForty, 0, {});
         spoilt(w, RecordKind::LongName, kForty, 1, {});
       },
       ExtensionFault::Cut,
       "record 3 at offset 1052 (Continued): LongName sequence is cut short "
       "by the trailer"},
      {"a prefix with nothing after it",
       [](PayloadWriter& w) {
         w.mode(RecordKind::Overwrite);
         w.permissions(0755);
       },
       ExtensionFault::Cut,
       "record 2 at offset 1026 (Mode): Mode has no record after it to "
       "apply to"},
      {"a Continued record on its own",
       [](PayloadWriter& w) { spoilt(w, RecordKind::LongName, kForty, 1, {}); },
       ExtensionFault::Stray,
       "record 1 at offset 1000 (Continued): Continued record has no "
       "sequence to go on with"},
      {"Continued records out of order",
       [](PayloadWriter& w) {
         spoilt(w, RecordKind::LongName, kForty, 0, {});
         // Index 1 is skipped, so index 2 does not continue the sequence.
         spoilt(w, RecordKind::LongName, kForty, 2, {});
       },
       ExtensionFault::Stray, nullptr},
      {"a value that fails its checksum",
       [](PayloadWriter& w) {
         spoilt(w, RecordKind::LongName, "long-file-name.txt", 0, {});
         // "long-file-name.txt" is 18 bytes: 14 go in the header and 4 in this Continued record.
         // Flipping the first of those 4 changes the value but not the stored checksum.
         spoilt(w, RecordKind::LongName, "long-file-name.txt", 1,
                [](unsigned char* b) { b[kContinuedValueAt] ^= 1; });
         w.file("LONG-F~1.TXT", 0x21, 0, {});
       },
       ExtensionFault::Checksum,
       "record 2 at offset 1026 (Continued): LongName value does not match "
       "its checksum"},
      {"bytes after the end of a value",
       [](PayloadWriter& w) {
         // The value is 2 bytes, so everything after it to the record's end is padding. Setting
         // the last byte makes the padding non-zero.
         spoilt(w, RecordKind::Mode, "\xED\x01", 0,
                [](unsigned char* b) { b[kRecordSize - 1] = 1; });
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::BadValue, nullptr},
      {"a value longer than its kind holds",
       [](PayloadWriter& w) {
         // One byte longer than the 2-byte Mode value at 717.
         whole(w, RecordKind::Mode, std::string("\xED\x01\x00", 3));
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::BadValue,
       "record 1 at offset 1000 (Mode): Mode value is too long"},
      {"a mode with more than permission bits",
       [](PayloadWriter& w) {
         // 010644 sets a bit above the permission bits.
         w.permissions(010644);
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::BadValue, nullptr},
      {"a stamp that is not 8 bytes",
       [](PayloadWriter& w) {
         whole(w, RecordKind::Stamp, "1234");
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::BadValue, nullptr},
      {"a long name that is not UTF-8",
       [](PayloadWriter& w) {
         w.long_name("caf\xE9.txt");
         w.file("CAF_.TXT", 0x21, 0, {});
       },
       ExtensionFault::BadValue,
       "record 1 at offset 1000 (LongName): LongName value is not valid "
       "UTF-8"},
      {"a long file name with a slash",
       [](PayloadWriter& w) {
         // 15 bytes take two records, so the File that cannot accept a slashed name is record 3.
         w.long_name("docs/readme.txt");
         w.file("README.TXT", 0x21, 0, {});
       },
       ExtensionFault::BadValue,
       "record 3 at offset 1052 (File): LongName is not one plain name for "
       "this record"},
      {"a long path that goes up",
       [](PayloadWriter& w) {
         // The value is 14 bytes and fits in the header alone. It is judged when the Directory,
         // record 2, arrives.
         w.long_name("docs/../../etc");
         w.directory("DOCS~1");
       },
       ExtensionFault::BadValue,
       "record 2 at offset 1026 (Directory): LongName is not a path inside "
       "the install directory"},
      {"a long name of the installer's own files",
       [](PayloadWriter& w) {
         w.long_name(".velk-run-fresh");
         w.remove(".");
       },
       ExtensionFault::BadValue,
       "record 3 at offset 1052 (Delete): LongName is not a path inside the "
       "install directory"},
      {"a long path that is absolute",
       [](PayloadWriter& w) {
         w.long_name("/etc/cron.d");
         w.directory("CRON~1");
       },
       ExtensionFault::BadValue, nullptr},
      {"a long command line of two lines",
       [](PayloadWriter& w) {
         // A newline would turn one Execute into two command lines, so the value is refused.
         w.long_name("echo one\nrm -rf important");
         w.execute(":");
       },
       ExtensionFault::BadValue, nullptr},
      {"a long name before a mode record",
       [](PayloadWriter& w) {
         // 20 bytes take two records. The KeepExisting mode record that follows, record 3, accepts
         // no long name.
         w.long_name("a-long-file-name.txt");
         w.mode(RecordKind::KeepExisting);
       },
       ExtensionFault::Misplaced,
       "record 3 at offset 1052 (KeepExisting): LongName stands before a "
       "record it cannot apply to"},
      {"a mode before a Touch record",
       [](PayloadWriter& w) {
         w.permissions(0755);
         w.touch("A", 0x21, 0);
       },
       ExtensionFault::Misplaced, nullptr},
      {"a prefix before an unknown kind",
       [](PayloadWriter& w) {
         w.exact_time(0);
         w.record(make_record(static_cast<RecordKind>(3), "ODD"));
       },
       ExtensionFault::Misplaced, nullptr},
      {"a prefix twice for one record",
       [](PayloadWriter& w) {
         w.permissions(0755);
         w.permissions(0700);
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::Misplaced,
       "record 2 at offset 1026 (Mode): Mode is given twice for one record"},
      {"a package text after the first record",
       [](PayloadWriter& w) {
         // Overwrite is the package's first record. Package texts are accepted only before it.
         w.mode(RecordKind::Overwrite);
         w.package_text(RecordKind::Notice, "late");
       },
       ExtensionFault::Misplaced,
       "record 2 at offset 1026 (Notice): Notice stands after the package's "
       "first record"},
      {"a package text twice",
       [](PayloadWriter& w) {
         w.package_text(RecordKind::Notice, "one");
         w.package_text(RecordKind::Notice, "two");
       },
       ExtensionFault::Misplaced, nullptr},
      {"a description too wide for row 1",
       [](PayloadWriter& w) {
         // 49 bytes need 1 + (35 + 17) / 18 = 3 records, hence the report at record 3.
         w.package_text(RecordKind::Description, std::string(49, 'd'));
       },
       ExtensionFault::BadValue,
       "record 3 at offset 1052 (Continued): Description value is not a line "
       "its row can show"},
      {"a description of wide characters too wide for row 1",
       [](PayloadWriter& w) {
         std::string wide;
         // 25 three-byte characters are 75 bytes but 50 columns. The row limit is measured in
         // columns.
         for (int i = 0; i < 25; ++i) wide += "\xE6\x97\xA5";  // 50 columns
         w.package_text(RecordKind::Description, wide);
       },
       ExtensionFault::BadValue, nullptr},
      {"a title too wide to leave room for the separator on row 1",
       [](PayloadWriter& w) {
         // One column past the 66-column title the row holds. 67 bytes take 1 + (53 + 17) / 18 = 4
         // records, hence record 4.
         w.package_text(RecordKind::Title, std::string(67, 't'));
       },
       ExtensionFault::BadValue,
       "record 4 at offset 1078 (Continued): Title value is not a line its "
       "row can show"},
      {"a title after the first record",
       [](PayloadWriter& w) {
         w.directory(".");
         w.package_text(RecordKind::Title, "late");
       },
       ExtensionFault::Misplaced,
       "record 2 at offset 1026 (Title): Title stands after the package's "
       "first record"},
      {"a title twice",
       [](PayloadWriter& w) {
         w.package_text(RecordKind::Title, "one");
         w.package_text(RecordKind::Title, "two");
       },
       ExtensionFault::Misplaced, nullptr},
      {"a notice that steers the terminal",
       [](PayloadWriter& w) {
         // An escape sequence inside a package text would reach the terminal unchanged, so the
         // text is refused.
         w.package_text(RecordKind::Notice, "\x1B[2Jgotcha");
       },
       ExtensionFault::BadValue, nullptr},
      {"a completion line with a C1 control",
       [](PayloadWriter& w) {
         // The C1 control 0x9B is written as the UTF-8 pair C2 9B. It is caught after decoding,
         // not by byte value.
         w.package_text(RecordKind::CompletionLine, "done\xC2\x9B" "2J");
       },
       ExtensionFault::BadValue, nullptr},
      {"a link without its target",
       [](PayloadWriter& w) {
         // The message at 888 puts the LinkTarget at record 1, so link() writes the LinkTarget
         // before the Link. This Link has none before it.
         whole(w, RecordKind::Link, "latest");
       },
       ExtensionFault::Misplaced,
       "record 1 at offset 1000 (Link): Link has no LinkTarget before it"},
      {"a link with a long name before it",
       [](PayloadWriter& w) {
         w.long_name("latest-version");
         w.link("latest", "v2");
       },
       ExtensionFault::Misplaced, nullptr},
      {"an absolute link target",
       [](PayloadWriter& w) { w.link("passwd", "/etc/passwd"); },
       ExtensionFault::BadValue,
       "record 1 at offset 1000 (LinkTarget): LinkTarget value is absolute "
       "or goes up after going down"},
      {"a link target that goes up after going down",
       [](PayloadWriter& w) { w.link("x", "a/../../b"); },
       ExtensionFault::BadValue, nullptr},
      {"a link named with a slash",
       [](PayloadWriter& w) { w.link("a/b", "c"); },
       ExtensionFault::BadValue, nullptr},
      {"a link target before a File record",
       [](PayloadWriter& w) {
         whole(w, RecordKind::LinkTarget, "v2");
         w.file("A", 0x21, 0, {});
       },
       ExtensionFault::Misplaced, nullptr},
      {"an Expect after a record that is carried out",
       [](PayloadWriter& w) {
         // An Expect is accepted only before any record that the installer carries out; the
         // Directory here is one.
         w.directory(".");
         w.expectation(Expected::Replaced, 1, 2, "bin/prog");
       },
       ExtensionFault::Misplaced,
       "record 2 at offset 1026 (Expect): Expect stands after a record that "
       "is carried out"},
      {"a package text after an Expect",
       [](PayloadWriter& w) {
         w.expectation(Expected::Replaced, 1, 2, "bin/prog");
         w.package_text(RecordKind::Notice, "late");
       },
       ExtensionFault::Misplaced, nullptr},
      {"an Expect with a prefix before it",
       [](PayloadWriter& w) {
         w.exact_time(0);
         w.expectation(Expected::Replaced, 1, 2, "bin/prog");
       },
       ExtensionFault::Misplaced, nullptr},
      {"an Expect of a state no program knows",
       [](PayloadWriter& w) {
         // A value is one state byte, sixteen further bytes, then a path, as here and at 931. The
         // state byte here is one the reader does not know.
         whole(w, RecordKind::Expect,
               std::string("\x04", 1) + std::string(16, '\0') + "a");
       },
       ExtensionFault::BadValue,
       "record 2 at offset 1026 (Continued): Expect value expects a state this "
       "program does not know"},
      {"an Expect without a path",
       [](PayloadWriter& w) {
         // All seventeen leading bytes are present, but no path bytes follow them.
         whole(w, RecordKind::Expect, std::string(17, '\0'));
       },
       ExtensionFault::BadValue, nullptr},
      {"an Expect of a path that leads out",
       [](PayloadWriter& w) {
         w.expectation(Expected::Deleted, 1, 2, "../etc/passwd");
       },
       ExtensionFault::BadValue,
       "record 2 at offset 1026 (Continued): Expect value's path is not a "
       "path inside the install directory"},
      {"an Expect of an absolute path",
       [](PayloadWriter& w) {
         w.expectation(Expected::Replaced, 1, 2, "/etc/passwd");
       },
       ExtensionFault::BadValue, nullptr},
      {"an Expect of nothing with a size",
       [](PayloadWriter& w) {
         // An Absent expectation is given a non-zero size.
         w.expectation(Expected::Absent, 5, 0, "settings.cfg");
       },
       ExtensionFault::BadValue, nullptr},
      {"a RemoveDirectory with a prefix",
       [](PayloadWriter& w) {
         // A RemoveDirectory accepts no prefix, so the exact time before it is refused.
         w.exact_time(0);
         w.remove_directory("old");
       },
       ExtensionFault::Misplaced,
       "record 2 at offset 1026 (RemoveDirectory): RemoveDirectory has a "
       "prefix that cannot apply to it"},
      {"a RemoveDirectory that goes up",
       [](PayloadWriter& w) { w.remove_directory("docs/../.."); },
       ExtensionFault::BadValue, nullptr},
  };
  // Each case builds its own payload and runs the structure check without a reader. It asserts the
  // damage kind and the fault. The exact message is compared only when the case gives one.
  for (const BrokenCase& c : cases) {
    InstallerImage image;
    c.write(image.writer());
    BytesSource source(image.finish());
    PayloadCheck check = check_payload(source);
    ASSERT_EQ(Damage::BrokenExtension, check.damage)
        << c.what << ": " << describe(check);
    EXPECT_EQ(c.fault, check.extension_fault) << c.what << ": "
                                              << describe(check);
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, describe(check)) << c.what;
    }
  }
}

TEST(Utf8TextTest, MeasuresWideCharactersAsTwoAndRefusesMalformedText) {
  // Each of these characters is three bytes but two columns wide.
  EXPECT_EQ(4u, utf8_columns("\xE6\x97\xA5\xE6\x9C\xAC", 6));  // 日本
  // The combining mark adds no column to the "e" before it.
  EXPECT_EQ(1u, utf8_columns("e\xCC\x81", 3));  // e and a combining acute
  EXPECT_TRUE(utf8_is_valid("\xE2\x82\xAC", 3));  // €
  EXPECT_FALSE(utf8_is_valid("\xC0\xAF", 2));     // an overlong '/'
  EXPECT_FALSE(utf8_is_valid("\xED\xA0\x80", 3));  // a surrogate
  // An embedded NUL counts as invalid, even though it is well-formed as a single byte.
  EXPECT_FALSE(utf8_is_valid("a\0b", 3));
  size_t used = 0;
  // Two wide characters do not fit in three columns: the cut is before the
  // second, never inside it.
  EXPECT_EQ(3u, utf8_fit("\xE6\x97\xA5\xE6\x9C\xAC", 6, 3, &used));
  // The returned 3 is bytes and `used` is columns. Only the first character fits, and the third
  // column stays unused.
  EXPECT_EQ(2u, used);
  EXPECT_TRUE(code_point_is_control(0x1B));
  // 0x9B is a C1 control, like the one refused at 869.
  EXPECT_TRUE(code_point_is_control(0x9B));
  EXPECT_TRUE(code_point_is_control(0x202E));  // a right-to-left override
  EXPECT_FALSE(code_point_is_control(0x00E9));
}

}  // namespace
}  // namespace velk
