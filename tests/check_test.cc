// The structure check that stands between a damaged installer and the disk.
#include <gtest/gtest.h>

#include <functional>

#include "payload/check.h"
#include "payload/bytes_source.h"
#include "tests/support/test_files.h"

namespace velk {
namespace {

using test::InstallerImage;
using Bytes = std::vector<unsigned char>;

// Stub of 1000 bytes; Overwrite at 1000; File "A" (100 bytes) at 1026,
// its data at 1052; Execute at 1152; trailer at 1178.
Bytes sound_installer() {
  InstallerImage image;
  image.writer().mode(RecordKind::Overwrite);
  image.writer().file("A", 0, 0, test::pattern(100));
  image.writer().execute("RUN");
  return image.finish();
}

PayloadCheck check_bytes(const Bytes& bytes) {
  BytesSource source(bytes);
  return check_payload(source);
}

std::string describe(const PayloadCheck& check) {
  char line[200];
  describe_damage(check, line, sizeof line);
  return line;
}

void set_trailer(Bytes& bytes, uint32_t value) {
  write_le32(value, bytes.data() + bytes.size() - 4);
}

TEST(CheckTest, SoundInstallerIsCountedWhole) {
  PayloadCheck check = check_bytes(sound_installer());
  EXPECT_TRUE(check.sound()) << describe(check);
  EXPECT_EQ(1000u, check.first_record);
  EXPECT_EQ(3u, check.records);
  EXPECT_EQ(1u, check.files);
  EXPECT_EQ(100u, check.data_bytes);
}

TEST(CheckTest, EmptyPayloadAndUnknownKindsAreSound) {
  InstallerImage empty;
  EXPECT_TRUE(check_bytes(empty.finish()).sound());

  InstallerImage odd;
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
         b.resize(1100);
         b.insert(b.end(), {0xE8, 0x03, 0, 0});
       },
       Damage::SizePastTrailer,
       "record 2 at offset 1026: File size 100 runs 52 bytes past the "
       "trailer"},
      {"cut inside the last record",
       [](Bytes& b) {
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
  Bytes bytes = sound_installer();
  BytesSource source(bytes);
  // As a sparse file: the size is what counts.
  source.claimed_length = kMaxInstallerSize;
  EXPECT_EQ(Damage::TooLarge, check_payload(source).damage);
}

}  // namespace
}  // namespace velk
