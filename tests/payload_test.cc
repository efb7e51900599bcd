// The record layout, packed stamps, the writer's bytes and the reader's walk.
#include <gtest/gtest.h>

#include "payload/format.h"
#include "payload/reader.h"
#include "payload/writer.h"
#include "payload/chain.h"
#include "payload/windowed_source.h"
#include "payload/bytes_source.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::TempDir;

TEST(RecordTest, EncodesEveryFieldLittleEndianWithZeroPadding) {
  InstallRecord record = make_record(RecordKind::File, "README.TXT", 0x5A21,
                                     0x8C3E, 0x01020304);
  unsigned char bytes[kRecordSize];
  encode_record(record, bytes);
  // Bytes 0-3 hold the kind little-endian (File is 7), 4-17 the name padded with zeros, 18-19 the
  // time 0x8C3E as 3E 8C, 20-21 the date 0x5A21 as 21 5A, and 22-25 the size, low byte first.
  // make_record takes the date before the time.
  const unsigned char expected[kRecordSize] = {
      7,    0,    0,    0,    'R',  'E',  'A',  'D',  'M',
      'E',  '.',  'T',  'X',  'T',  0,    0,    0,    0,
      0x3E, 0x8C, 0x21, 0x5A, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, memcmp(expected, bytes, kRecordSize));

  InstallRecord back;
  decode_record(bytes, &back);
  EXPECT_EQ(7, back.kind);
  EXPECT_STREQ("README.TXT", back.name);
  EXPECT_EQ(0x8C3E, back.time);
  EXPECT_EQ(0x5A21, back.date);
  EXPECT_EQ(0x01020304u, back.size);
}

TEST(RecordTest, NameWithoutTerminatorStopsAtItsFourteenBytes) {
  unsigned char bytes[kRecordSize];
  // Every byte is 'X', so the name has no zero and the stamp bytes after it are 'X' too. decode
  // must stop at fourteen bytes and end the name itself.
  memset(bytes, 'X', sizeof bytes);
  bytes[0] = 7;
  bytes[1] = 0;
  InstallRecord record;
  decode_record(bytes, &record);
  EXPECT_EQ(std::string(14, 'X'), record.name);
}

// The date packs years since 1980 (2024 gives 44), then month and day. The time packs hour, minute
// and seconds halved, so 59 is stored as 29 and unpacks to 58.
TEST(StampTest, PacksAndUnpacksWithTwoSecondResolution) {
  uint16_t date, time;
  pack_stamp({2024, 2, 29, 23, 59, 59}, &date, &time);
  EXPECT_EQ((44 << 9) | (2 << 5) | 29, date);
  EXPECT_EQ((23 << 11) | (59 << 5) | 29, time);
  StampFields back = unpack_stamp(date, time);
  EXPECT_EQ(2024, back.year);
  EXPECT_EQ(58, back.second);  // odd seconds round down
}

TEST(StampTest, ImpossibleFieldsAreRefused) {
  struct Case {
    int month, day, hour, minute, half_seconds;
    bool possible;
  } cases[] = {
      {1, 1, 0, 0, 0, true},    {12, 31, 23, 59, 29, true},
      {0, 1, 0, 0, 0, false},   {13, 1, 0, 0, 0, false},
      {1, 0, 0, 0, 0, false},   {1, 1, 24, 0, 0, false},
      {1, 1, 0, 60, 0, false},  {1, 1, 0, 0, 30, false},
  };
  for (const Case& c : cases) {
    // The year stays at 10 and only the case's own field varies, so each refusal comes from that
    // field. 29 half-seconds is 58 seconds, while 30 would be 60.
    uint16_t date = static_cast<uint16_t>(c.day | c.month << 5 | 10 << 9);
    uint16_t time =
        static_cast<uint16_t>(c.half_seconds | c.minute << 5 | c.hour << 11);
    EXPECT_EQ(c.possible, stamp_is_possible(date, time))
        << c.month << "/" << c.day << " " << c.hour << ":" << c.minute;
  }
}

TEST(WriterTest, LaysOutRecordsDataAndTrailerBehindTheStub) {
  std::vector<unsigned char> out(10, 'S');
  // Ten 'S' bytes stand for the stub, and out.size() tells the writer that the payload starts at
  // offset 10.
  PayloadWriter writer(append_to(out), out.size());
  writer.mode(RecordKind::Overwrite);
  writer.file("A", 0x21, 0, test::bytes_of("xyz"));
  writer.finish();
  // A mode record and a file record of 26 bytes each, three data bytes and a four-byte trailer
  // make 69 bytes.
  ASSERT_EQ(10u + 26 + 26 + 3 + 4, out.size());
  EXPECT_EQ(5, out[10]);
  EXPECT_TRUE(std::all_of(out.begin() + 11, out.begin() + 36,
                          [](unsigned char b) { return b == 0; }));
  // The file record starts at 36, with its name at 40 and its size at 58; its data follows it
  // directly at 62.
  EXPECT_EQ(7, out[36]);
  EXPECT_EQ('A', out[40]);
  EXPECT_EQ(3, out[58]);
  EXPECT_EQ("xyz", std::string(out.begin() + 62, out.begin() + 65));
  // The trailer holds the first record's offset, which is the stub length 10.
  EXPECT_EQ(10, read_le32(out.data() + 65));
}

// Walks an installer file's record chain, noting each kind, then how the
// chain ended.
std::vector<int> walk(const std::vector<unsigned char>& bytes,
                      ChainStep* ended = nullptr) {
  BytesSource source(bytes);
  uint32_t first = 0;
  EXPECT_TRUE(locate_payload(source, source.source_length(), &first));
  // The chain stops where the trailer begins, so the trailer's bytes are never read as a record.
  RecordChain chain(source, first,
                    source.source_length() - static_cast<int64_t>(kTrailerSize));
  std::vector<int> kinds;
  RecordAt at;
  ChainStep step;
  // The first step other than Record ends the walk and is handed back, which tells a clean end
  // from a cut one.
  while ((step = chain.next(&at)) == ChainStep::Record)
    kinds.push_back(at.record.kind);
  if (ended != nullptr) *ended = step;
  return kinds;
}

TEST(ReaderTest, WalksRecordsInOrderAndStopsAtTheTrailer) {
  InstallerImage image;
  image.writer().mode(RecordKind::KeepExisting);
  image.writer().file("EMPTY", 0, 0, {});
  image.writer().record(make_record(static_cast<RecordKind>(3), "ODD"));
  image.writer().file("DATA", 0, 0, test::pattern(100));
  image.writer().touch("DATA", 0, 0);
  // The kinds are KeepExisting 4, File 7 without data, the raw 3, File 7 whose 100 data bytes the
  // chain steps over, and Touch 9.
  EXPECT_EQ((std::vector<int>{4, 7, 3, 7, 9}), walk(image.finish()));
}

TEST(ReaderTest, PayloadWithNoRecordsEndsAtOnce) {
  InstallerImage image;
  EXPECT_TRUE(walk(image.finish()).empty());
}

TEST(ReaderTest, FileCutInsideTheLastRecordEndsTheWalk) {
  InstallerImage image;
  image.writer().mode(RecordKind::Overwrite);
  image.writer().mode(RecordKind::KeepExisting);
  std::vector<unsigned char> bytes = image.finish();
  // Ten bytes before the trailer are dropped, leaving 16 of the second record's 26; the trailer
  // stays, so the payload is still found.
  bytes.erase(bytes.end() - 4 - 10, bytes.end() - 4);  // keep the trailer
  ChainStep ended;
  EXPECT_EQ((std::vector<int>{5}), walk(bytes, &ended));
  EXPECT_EQ(ChainStep::Truncated, ended);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Counts the reads that reach the file beneath the window.
class CountingSource final : public PayloadSource {
 public:
  explicit CountingSource(const std::vector<unsigned char>& bytes)
      : bytes_(bytes) {}
  int64_t source_length() override { return bytes_.source_length(); }
  long source_read_at(int64_t offset, void* buffer, size_t count) override {
    ++reads;
    // When failing is set, every call is still counted but no bytes are read.
    return failing ? -1 : bytes_.source_read_at(offset, buffer, count);
  }
  int reads = 0;
  bool failing = false;

 private:
  BytesSource bytes_;
};

TEST(WindowedSourceTest, SmallReadsComeFromOneWindowAndLargeOnesGoStraight) {
  std::vector<unsigned char> file = test::pattern(1000);
  struct Read {
    int64_t offset;
    size_t count;
    long result;
    int reads_so_far;  // reads that reached the file
  } reads[] = {
      {100, 26, 26, 1},    // fills the window at 100..163
      {126, 30, 30, 1},    // held
      {150, 14, 14, 1},    // held up to its last byte
      {150, 20, 20, 2},    // runs past the window: filled anew at 150
      {0, 64, 64, 3},      // large, not held: straight through
      {990, 26, 10, 4},    // the end of the file: short, as the file is
      {995, 3, 3, 4},      // held by that short window
      {2000, 26, 0, 5},    // past the end
  };
  CountingSource source(file);
  unsigned char window[64];
  // The rows show shorter reads served from this 64-byte window and a 64-byte read sent straight
  // to the file.
  WindowedSource windowed(source, window, sizeof window, 64);
  for (const Read& r : reads) {
    unsigned char out[64] = {};
    EXPECT_EQ(r.result, windowed.source_read_at(r.offset, out, r.count))
        << r.offset << "+" << r.count;
    // reads_so_far is cumulative, so an unchanged count means the window served the row, as 150+14
    // does by ending at byte 163.
    EXPECT_EQ(r.reads_so_far, source.reads) << r.offset << "+" << r.count;
    for (long i = 0; i < r.result; ++i)
      ASSERT_EQ(file[static_cast<size_t>(r.offset + i)], out[i]);
  }
}

TEST(WindowedSourceTest, AFailedFillFailsTheReadAndHoldsNothing) {
  std::vector<unsigned char> file = test::pattern(1000);
  CountingSource source(file);
  unsigned char window[64];
  WindowedSource windowed(source, window, sizeof window, 64);
  unsigned char out[26];
  ASSERT_EQ(26, windowed.source_read_at(0, out, 26));
  source.failing = true;
  // Offset 500 lies outside the window, so a fill is tried and its failure fails the read.
  EXPECT_EQ(-1, windowed.source_read_at(500, out, 26));
  // The window was given up: even what it held before is read again.
  EXPECT_EQ(-1, windowed.source_read_at(0, out, 26));
}

}  // namespace
}  // namespace velk
