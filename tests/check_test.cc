// The structure check that stands between a damaged installer and the disk.
#include <gtest/gtest.h>

#include <functional>

#include "payload/bytes_source.h"
#include "payload/check.h"
#include "payload/program.h"
#include "tests/support/block_image.h"
#include "tests/support/payload_check.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::InstallerImage;
using Bytes = std::vector<unsigned char>;

// Stub of 1000 bytes; Overwrite at 1000; File "A" (100 bytes) at 1026,
// its data at 1052; Execute at 1152; trailer at 1178.
Bytes sound_installer() {
  // Each record takes 26 bytes, which gives the offsets above: 1000 + 26 (Overwrite) + 26 (File) +
  // 100 (data) + 26 (Execute) = 1178, so the image is 1182 bytes with its trailer.
  InstallerImage image;
  image.writer().mode(RecordKind::Overwrite);
  image.writer().file("A", 0, 0, test::pattern(100));
  image.writer().execute("RUN");
  return image.finish();
}

using test::check_bytes;
using test::describe;

// The trailer is the image's last four bytes, little-endian, holding the offset where the payload
// starts: 1000 in a sound image.
void set_trailer(Bytes& bytes, uint32_t value) {
  write_le32(value, bytes.data() + bytes.size() - 4);
}

TEST(CheckTest, SoundInstallerIsCountedWhole) {
  PayloadCheck check = check_bytes(sound_installer());
  EXPECT_TRUE(check.sound()) << describe(check);
  // The trailer's 1000 is where the walk begins; it counts all three records, but only the File
  // record adds to files and data_bytes.
  EXPECT_EQ(1000u, check.first_record);
  EXPECT_EQ(3u, check.records);
  EXPECT_EQ(1u, check.files);
  EXPECT_EQ(100u, check.data_bytes);
}

TEST(CheckTest, EmptyPayloadAndUnknownKindsAreSound) {
  InstallerImage empty;
  EXPECT_TRUE(check_bytes(empty.finish()).sound());

  InstallerImage odd;
  // A kind the check does not know passes, and its size of 5000 is not walked over; were it
  // walked, it would run far past the trailer.
  InstallRecord record = make_record(static_cast<RecordKind>(40), "X");
  record.size = 5000;  // only File records carry data
  odd.writer().record(record);
  odd.writer().mode(RecordKind::Overwrite);
  EXPECT_TRUE(check_bytes(odd.finish()).sound());
}

TEST(CheckTest, EveryDamagedFormIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    Damage expected;
    // Null where the wording depends on where the walk loses step; otherwise describe() must give
    // exactly this text.
    const char* message;
  } cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, Damage::TooSmall,
       "0 bytes is too short for the trailer"},
      {"trailer past itself", [](Bytes& b) { set_trailer(b, 1179); },
       Damage::TrailerOutOfRange,
       "the trailer at offset 1178 points at offset 1179, past itself"},
      {"trailer far out", [](Bytes& b) { set_trailer(b, 0xFFFFFFF0u); },
       Damage::TrailerOutOfRange, nullptr},
      {"trailer into the middle of a record",
       [](Bytes& b) { set_trailer(b, 1010); }, Damage::None, nullptr},
      {"truncated download",
       [](Bytes& b) {
         // Keeps 48 of A's 100 data bytes, then appends a trailer holding 1000 (0x3E8) at 1100:
         // the data from 1052 would end at 1152, which is 52 bytes past it.
         b.resize(1100);
         b.insert(b.end(), {0xE8, 0x03, 0, 0});
       },
       Damage::SizePastTrailer,
       "record 2 at offset 1026: File size 100 runs 52 bytes past the "
       "trailer"},
      {"cut inside the last record",
       [](Bytes& b) {
         // Removes 10 bytes of the Execute record but keeps the trailer, now at 1168; 1168 - 1152
         // leaves that record 16 of its 26 bytes.
         b.erase(b.end() - 14, b.end() - 4);
       },
       Damage::TruncatedRecord,
       "record 3 at offset 1152: only 16 bytes before the trailer"},
      {"size runs past the end",
       [](Bytes& b) { write_le32(0x7FFFFFFF, b.data() + 1026 + 22); },
       Damage::SizePastTrailer, nullptr},
      {"size short of the data",
       [](Bytes& b) { write_le32(90, b.data() + 1026 + 22); },
       Damage::None, nullptr},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so no case's change carries into the next.
    Bytes bytes = sound_installer();
    c.damage(bytes);
    PayloadCheck check = check_bytes(bytes);
    // None stands for "damaged somehow": where the walk loses step, what it
    // meets next is chance.
    if (c.expected == Damage::None)
      EXPECT_FALSE(check.sound()) << c.what;
    else
      EXPECT_EQ(c.expected, check.damage) << c.what << ": " << describe(check);
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, describe(check)) << c.what;
    }
  }
}

TEST(CheckTest, InstallerOfTwoGigabytesIsRefused) {
  // The bytes themselves are sound; only the length the source reports is raised, so TooLarge can
  // come from nothing else.
  Bytes bytes = sound_installer();
  BytesSource source(bytes);
  // As a sparse file: the size is what counts.
  source.claimed_length = kMaxInstallerSize;
  EXPECT_EQ(Damage::TooLarge, check_payload(source).damage);
}

// Stub of 1000 bytes; at 1000 an ignored record, then a checked member's
// Codec and File record and its 50 bytes (1052 to 1128); at 1128 the Seal:
// a header and, when it covers the program, a Continued record (1154);
// the trailer at 1154 or 1180.
Bytes sealed_installer(bool covers_program) {
  // Builds an image without records and keeps its 1000-byte stub, to compute into program the
  // check of the bytes in front of the first record; the Seal carries that value when it covers
  // the program.
  InstallerImage empty;
  Bytes stub = empty.finish();
  stub.resize(1000);
  BytesSource source(stub);
  uint32_t program = 0;
  unsigned char buffer[256];
  EXPECT_TRUE(program_check(source, 1000, ProgramLayout(), buffer,
                            sizeof buffer, &program));
  InstallerImage sealed;
  // Kind 40 is a record the installer skips, yet the Seal's check covers it: flipping byte 1005
  // inside it gives SealMismatch.
  sealed.writer().record(make_record(static_cast<RecordKind>(40), "ANY"));
  test::checked_member(sealed.writer(), "A", test::pattern(50));
  // With program, the Seal value is 16 bytes and a Continued record follows at 1154, so the
  // trailer lands at 1180 and the image is 1184 bytes; without it, the value is 12 bytes, the
  // trailer sits at 1154 and the image is 1158 bytes.
  if (covers_program)
    sealed.writer().seal(program);
  else
    sealed.writer().seal();
  return sealed.finish();
}

// The Seal of an installer built now covers the program in front of the
// first record; that of one built before does not, and reads as it did.
TEST(CheckTest, ASealComparesTheProgramWhenItCoversIt) {
  struct Case {
    const char* what;
    bool covers_program;
    std::function<void(Bytes&)> damage;
    Damage expected;
    const char* message;
  } cases[] = {
      {"a Seal of 16 bytes", true, [](Bytes&) {}, Damage::None, "sound"},
      {"a Seal of 12 bytes", false, [](Bytes&) {}, Damage::None, "sound"},
      {"a byte of the program", true, [](Bytes& b) { b[500] ^= 1; },
       Damage::ProgramChanged,
       "the installer's program differs from what was built"},
      {"a byte of the program, Seal of 12 bytes", false,
       [](Bytes& b) { b[500] ^= 1; }, Damage::None, "sound"},
      {"the program's check", true, [](Bytes& b) { b[1154 + 9] ^= 1; },
       Damage::BrokenExtension,
       "record 5 at offset 1154 (Continued): Seal value does not match its "
       "checksum"},
      {"the ignored record, which only the Seal covers", true,
       [](Bytes& b) { b[1005] ^= 1; }, Damage::SealMismatch,
       "record 4 at offset 1128 (Seal): the records before it do not match "
       "its check"},
      {"the trailer", true, [](Bytes& b) { b[b.size() - 4] ^= 2; },
       Damage::TrailerMoved,
       "the trailer at offset 1180 points at offset 1002, but the payload "
       "starts at offset 1000"},
      {"the trailer, Seal of 12 bytes", false,
       [](Bytes& b) { b[b.size() - 4] ^= 2; }, Damage::TrailerMoved,
       "the trailer at offset 1154 points at offset 1002, but the payload "
       "starts at offset 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sealed_installer(c.covers_program);
    EXPECT_EQ(c.covers_program ? 1184u : 1158u, bytes.size());
    // Flipping bit 1 of the trailer's low byte turns 0xE8 into 0xEA, so the trailer points at 1002
    // instead of 1000; that is TrailerMoved with either Seal.
    c.damage(bytes);
    PayloadCheck check = check_bytes(bytes);
    EXPECT_EQ(c.expected, check.damage);
    EXPECT_EQ(c.message, describe(check));
  }
}

TEST(CheckTest, ASealOfAnotherLengthIsBroken) {
  // Only 12 and 16 bytes are Seal values; each length just around them, and no bytes at all, is
  // refused as BrokenExtension.
  for (size_t length : {size_t{0}, size_t{11}, size_t{13}, size_t{14},
                        size_t{15}}) {
    SCOPED_TRACE(length);
    InstallerImage image;
    test::checked_member(image.writer(), "A", test::pattern(50));
    // The Seal's value here is `length` zero bytes, written as an extension record after the
    // checked member.
    image.writer().extension(RecordKind::Seal, Bytes(length, 0));
    PayloadCheck check = check_bytes(image.finish());
    EXPECT_EQ(Damage::BrokenExtension, check.damage);
    EXPECT_NE(std::string::npos,
              describe(check).find("Seal value is neither 12 nor 16 bytes"))
        << describe(check);
  }
}

}  // namespace
}  // namespace velk
