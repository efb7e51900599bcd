// The program in front of the payload: a signed Windows program's
// certificate table, behind which the payload is found, every way that table
// can be damaged, and the check a Seal keeps of the program's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "payload/check.h"
#include "payload/program.h"
#include "tests/support/block_image.h"
#include "tests/support/e2e.h"
#include "tests/support/installer_run.h"
#include "tests/support/payload_check.h"
#include "tests/support/signed_image.h"
#include "tests/support/wine.h"

namespace velk {
namespace {

using test::Bytes;
using test::InstallerImage;
using test::InstallerRun;

// Runs program_check over `bytes` up to offset `first_record`, with the layout parsed from the
// same bytes and a 100-byte scratch buffer. If program_check returns false, the current test
// records a failure.
uint32_t program_check_of(const Bytes& bytes, uint32_t first_record) {
  BytesSource source(bytes);
  unsigned char buffer[100];
  uint32_t check = 0;
  EXPECT_TRUE(program_check(source, first_record, test::layout_of(bytes),
                            buffer, sizeof buffer, &check));
  return check;
}

// A sealed installer behind `program`, whose Seal covers it; `extra` bytes
// more in its member move its end against the 8-byte alignment.
Bytes sealed_installer(const Bytes& program, size_t extra = 0) {
  // The installer image is built with `program` in front of its records, so the member's bytes
  // start after the program's last byte.
  InstallerImage image(program);
  test::checked_member(image.writer(), "A.TXT", test::pattern(100 + extra));
  // The check counts the program up to its own size, which is the offset where the payload begins.
  // So the Seal covers exactly the bytes in front of the payload.
  image.writer().seal(
      program_check_of(program, static_cast<uint32_t>(program.size())));
  return image.finish();
}

using test::check_bytes;
using test::describe;

TEST(ProgramLayoutTest, ThePeHeaderSaysWhereSigningWrites) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool pe;
  };
  // The offset of the "PE\0\0" signature in the programs test::pe_program builds.
  const size_t pe = test::kPeHeaderAt;
  // The offsets follow the PE format. 0x3C holds the DOS header's pointer to the PE header, pe + 6
  // the section count, pe + 20 the optional header's size, and pe + 24 the optional header's
  // start. pe + 24 + 108 is the count of data directories in a PE32+ header. 4 directories leave
  // out the certificate entry, which comes fifth. A size of 0x90 (144) ends the header just where
  // that entry would start. 100 sections at 40 bytes each run the section table past 4 KiB.
  const Case cases[] = {
      {"a PE32+ program", [](Bytes&) {}, true},
      {"an ELF program",
       [](Bytes& b) { b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F'; },
       false},
      {"a DOS program without a PE header", [&](Bytes& b) { b[pe + 1] = 'X'; },
       false},
      {"a PE header past the first 4 KiB",
       [](Bytes& b) { write_le32(4090, b.data() + 0x3C); }, false},
      {"a PE header at the end of 4 GiB",
       [](Bytes& b) { write_le32(0xFFFFFFF0, b.data() + 0x3C); }, false},
      {"an optional header of no known kind",
       [&](Bytes& b) { test::put_le16(b, pe + 24, 0x107); }, false},
      {"only four data directories",
       [&](Bytes& b) { write_le32(4, b.data() + pe + 24 + 108); }, false},
      {"an optional header that ends before the certificate entry",
       [&](Bytes& b) { test::put_le16(b, pe + 20, 0x90); }, false},
      {"a section table past the first 4 KiB",
       [&](Bytes& b) { test::put_le16(b, pe + 6, 100); }, false},
      {"a file shorter than a DOS header", [](Bytes& b) { b.resize(60); },
       false},
  };
  // Each case starts from a fresh 2048-byte PE32+ program, so no change carries over into the next
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes program = test::pe_program(2048);
    c.change(program);
    ProgramLayout layout = test::layout_of(program);
    EXPECT_EQ(c.pe, layout.pe);
    // Offsets are only checked for layouts read as PE; a refused program has nothing more to
    // compare.
    if (!c.pe) continue;
    // In a PE32+ header the checksum is 64 bytes into the optional header. The data directories
    // start at 112, so the certificate entry, the fifth 8-byte directory, sits at 112 + 4 * 8 =
    // 144.
    EXPECT_EQ(pe + 24 + 64, layout.checksum_at);
    EXPECT_EQ(pe + 24 + 144, layout.certificates_entry_at);
    // With no certificate table, image_end is the whole file: 2048 bytes here.
    EXPECT_EQ(2048u, layout.image_end);
    EXPECT_FALSE(layout.is_signed());
  }
  // 32-bit programs keep their data directories 16 bytes earlier.
  ProgramLayout pe32 = test::layout_of(test::pe_program(2048, true));
  EXPECT_TRUE(pe32.pe);
  EXPECT_EQ(pe + 24 + 128, pe32.certificates_entry_at);
}

TEST(ProgramLayoutTest, TheStubsAreReadAsTheyAre) {
  // The plain stub is not a PE program.
  EXPECT_FALSE(test::layout_of(test::stub_bytes()).pe);
  // A non-empty text gives the reason the Windows stubs cannot be used, and the rest of the test
  // is skipped.
  if (!test::windows_tests_unavailable().empty())
    GTEST_SKIP() << test::windows_tests_unavailable();
  ProgramLayout windows = test::layout_of(test::windows_stub_bytes());
  EXPECT_TRUE(windows.pe);
  EXPECT_FALSE(windows.is_signed());
}

// Whatever length the payload leaves, signing pads it with up to 7 zero
// bytes; the trailer before them is found, even where its own last bytes
// are zero (the first record at 4096 is 00 10 00 00).
TEST(SignedPayloadTest, ThePayloadEndsBeforeThePaddingOfTheSignature) {
  // The 8 values of `extra` move the unsigned length through every remainder modulo 8. The two
  // table sizes try a minimal table and a larger one.
  for (size_t extra = 0; extra < 8; ++extra) {
    for (uint32_t table : {8u, 1448u}) {
      SCOPED_TRACE(std::to_string(extra) + " more bytes, a table of " +
                   std::to_string(table));
      Bytes bytes = sealed_installer(test::pe_program(4096), extra);
      const size_t unsigned_length = bytes.size();
      PayloadCheck before = check_bytes(bytes);
      size_t table_at = test::sign_like_authenticode(bytes, table);
      // The table starts at the unsigned length rounded up to 8. A length of 1003 has remainder 3,
      // so (8 - 3) % 8 = 5 bytes of padding put it at 1008. A length of 1000 gets (8 - 0) % 8 = 0
      // bytes.
      EXPECT_EQ(unsigned_length + (8 - unsigned_length % 8) % 8, table_at);
      BytesSource source(bytes);
      ProgramLayout layout = test::layout_of(bytes);
      int64_t end = 0;
      EXPECT_EQ(SignatureFault::None,
                find_payload_end(source, static_cast<int64_t>(bytes.size()),
                                 layout, &end));
      // The end found skips the padding and stops at the last byte the installer had before
      // signing.
      EXPECT_EQ(static_cast<int64_t>(unsigned_length), end);
      PayloadCheck check = check_bytes(bytes);
      EXPECT_TRUE(check.sound()) << describe(check);
      // Signing adds bytes after the payload only, so the same records are found.
      EXPECT_EQ(before.records, check.records);
      EXPECT_EQ(static_cast<int64_t>(unsigned_length), check.payload_end);
      EXPECT_EQ(table, check.program.table_size);
    }
  }
}

TEST(SignedPayloadTest, AnUnsignedOrNonPeInstallerEndsAtTheFilesEnd) {
  // One unsigned PE program and 1000 bytes of 'A', which do not read as PE. In both, no
  // certificate table is looked for.
  for (const Bytes& program : {test::pe_program(), Bytes(1000, 0x41)}) {
    Bytes bytes = sealed_installer(program);
    PayloadCheck check = check_bytes(bytes);
    EXPECT_TRUE(check.sound()) << describe(check);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), check.payload_end);
  }
}

// The installer file, where its certificate table starts and where its
// payload ends.
struct Signed {
  Bytes bytes;
  // The offset of the certificate table after signing.
  size_t table_at;
  // The file's length before signing, which is where the payload ends.
  size_t payload_end;
  ProgramLayout layout;
};

Signed signed_installer() {
  // 2 bytes more: 6 bytes of padding, as the stubs leave it.
  Signed s;
  // With 2 more bytes in the member, the unsigned length leaves the 6-byte gap checked below.
  s.bytes = sealed_installer(test::pe_program(), 2);
  s.payload_end = s.bytes.size();
  s.table_at = test::sign_like_authenticode(s.bytes);
  s.layout = test::layout_of(s.bytes);
  EXPECT_EQ(6u, s.table_at - s.payload_end);
  return s;
}

// Overwrites the certificate entry, offset first and then size, as 32-bit little-endian values;
// larger values are cut to 32 bits. It uses the layout read before the change, which holds as long
// as the header itself is left alone.
void set_entry(Signed& s, uint64_t at, uint64_t size) {
  write_le32(static_cast<uint32_t>(at),
             s.bytes.data() + s.layout.certificates_entry_at);
  write_le32(static_cast<uint32_t>(size),
             s.bytes.data() + s.layout.certificates_entry_at + 4);
}

// A damaged certificate table is damage of its own, found before a record
// is read: never a payload found at the wrong place.
TEST(SignedPayloadTest, EveryDamagedSignatureTableIsNamed) {
  struct Case {
    const char* what;
    std::function<void(Signed&)> change;
    SignatureFault fault;
  };
  const Case cases[] = {
      {"no size", [](Signed& s) { set_entry(s, s.table_at, 0); },
       SignatureFault::Empty},
      {"no offset",
       [](Signed& s) { set_entry(s, 0, s.bytes.size() - s.table_at); },
       SignatureFault::Empty},
      {"a size that is not a multiple of 8",
       [](Signed& s) {
         // Dropping the last byte makes the table one byte shorter than a multiple of 8, and the
         // entry is rewritten to claim exactly that length.
         s.bytes.pop_back();
         set_entry(s, s.table_at, s.bytes.size() - s.table_at);
       },
       SignatureFault::BadSize},
      {"the signature cut short",
       [](Signed& s) { s.bytes.erase(s.bytes.end() - 100, s.bytes.end()); },
       SignatureFault::PastEnd},
      {"the signature cut to its first certificate's header",
       [](Signed& s) {
         // Only the certificate's 8-byte header is kept, while the entry still gives the full
         // size, so the table runs past the file's end.
         s.bytes.erase(s.bytes.begin() + s.table_at + 8, s.bytes.end());
       },
       SignatureFault::PastEnd},
      {"an offset past the file's end",
       [](Signed& s) { set_entry(s, s.bytes.size() + 8, 1448); },
       SignatureFault::PastEnd},
      {"a size of almost 4 GiB",
       [](Signed& s) { set_entry(s, s.table_at, 0xFFFFFFF8); },
       SignatureFault::PastEnd},
      {"bytes after it", [](Signed& s) { s.bytes.insert(s.bytes.end(), 8, 0); },
       SignatureFault::NotAtEnd},
      {"an offset inside the program",
       [](Signed& s) { set_entry(s, 512, s.bytes.size() - 512); },
       SignatureFault::InProgram},
      {"an offset inside the payload",
       [](Signed& s) {
         // The entry is moved 64 bytes back and grown by 64, so it still ends at the file's end
         // but starts inside the payload, where no trailer can be found before it.
         set_entry(s, s.table_at - 64, s.bytes.size() - s.table_at + 64);
       },
       SignatureFault::NoPayload},
      {"a trailer changed",
       [](Signed& s) { s.bytes[s.payload_end - 3] ^= 0x01; },
       SignatureFault::NoPayload},
      {"a padding byte that is not zero",
       [](Signed& s) { s.bytes[s.table_at - 1] = 0x01; },
       SignatureFault::Padding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Signed s = signed_installer();
    c.change(s);
    BytesSource source(s.bytes);
    // A fault must leave `end` as it was. -1 shows that no payload end was reported.
    int64_t end = -1;
    EXPECT_EQ(c.fault,
              find_payload_end(source, static_cast<int64_t>(s.bytes.size()),
                               test::layout_of(s.bytes), &end));
    EXPECT_EQ(-1, end);
    PayloadCheck check = check_bytes(s.bytes);
    EXPECT_EQ(Damage::BadSignature, check.damage);
    EXPECT_EQ(c.fault, check.signature_fault);
    std::string said = describe(check);
    // Position 0 means the description starts with this text.
    EXPECT_EQ(0u, said.find("the installer's signature table at offset "))
        << said;
    EXPECT_NE(std::string::npos, said.find(signature_fault_text(c.fault)))
        << said;
    // The Windows stubs refuse it as damage, and write nothing.
    InstallerRun run;
    // The run reads the archive as a signed program. Without this, the certificate table would not
    // be checked.
    run.read_signed = read_signed_program;
    run.files.write(run.files.archive_path,
                    std::string(s.bytes.begin(), s.bytes.end()));
    EXPECT_EQ(kExitDamaged, run.run_saved());
    EXPECT_NE(std::string::npos,
              run.console.stderr_text.find("the installer's signature table"))
        << run.console.stderr_text;
    // Damage found before any record is read means no file is written, and the installer itself is
    // kept.
    EXPECT_TRUE(run.files.calls_starting("write").empty());
    EXPECT_TRUE(run.installer_kept());
  }
}

// Signing rewrites the checksum and the certificate table entry: the
// program's check leaves them out, and counts every other byte.
TEST(ProgramCheckTest, EveryByteButThoseSigningRewritesCounts) {
  const Bytes program = test::pe_program();
  const ProgramLayout layout = test::layout_of(program);
  const uint32_t size = static_cast<uint32_t>(program.size());
  struct Case {
    const char* what;
    size_t at;
    bool counts;
  };
  const Case cases[] = {
      {"the checksum's first byte", layout.checksum_at, false},
      {"the checksum's last byte", layout.checksum_at + 3, false},
      {"the certificate entry's first byte", layout.certificates_entry_at,
       false},
      {"the certificate entry's last byte", layout.certificates_entry_at + 7,
       false},
      {"the byte before the checksum", layout.checksum_at - 1, true},
      {"the byte after the checksum", layout.checksum_at + 4, true},
      {"the byte before the certificate entry",
       layout.certificates_entry_at - 1, true},
      {"the byte after the certificate entry", layout.certificates_entry_at + 8,
       true},
      {"the DOS header's pointer to the PE header", 0x3C, true},
      {"the program's first byte", 0, true},
      {"a byte of its section", 700, true},
      {"its last byte", program.size() - 1, true},
  };
  // The check of the unchanged program, counted up to its full size.
  const uint32_t good = program_check_of(program, size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = program;
    // One bit is flipped, so any byte the check counts must change its result.
    changed[c.at] ^= 0x10;
    EXPECT_EQ(c.counts, program_check_of(changed, size) != good);
  }
  // A program that is not a PE program counts every byte, those at the
  // same places too.
  Bytes other(1024, 0x41);
  uint32_t other_good = program_check_of(other, 1024);
  for (size_t at : {layout.checksum_at, layout.certificates_entry_at + 7}) {
    Bytes changed = other;
    changed[at] ^= 0x10;
    EXPECT_NE(other_good, program_check_of(changed, 1024)) << at;
  }
}

// What the Windows stubs do with a sealed installer when a byte of it
// changes: only what signing rewrites may change, and only as a real
// signature has it.
TEST(ProgramCheckTest, TheInstallerRefusesAChangedProgram) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, const ProgramLayout&)> change;
    int status;
    // Text expected in the run's standard error output.
    const char* said;  // on standard error; "" when it installs
  };
  // A changed checksum installs, because the program check skips it. A real signature installs
  // too, because it rewrites only the skipped bytes and adds its table after the payload.
  const Case cases[] = {
      {"a byte of the program",
       [](Bytes& b, const ProgramLayout&) { b[700] ^= 0x01; }, kExitDamaged,
       "the installer's program differs from what was built"},
      {"the checksum",
       [](Bytes& b, const ProgramLayout& l) { b[l.checksum_at] ^= 0x01; }, 0,
       ""},
      {"the certificate entry of an unsigned program",
       [](Bytes& b, const ProgramLayout& l) {
         // Flipping a bit in the entry's offset gives an unsigned program an entry that names no
         // usable table. It is refused as signature damage, not as a changed program.
         b[l.certificates_entry_at + 1] ^= 0x01;
       },
       kExitDamaged, "the installer's signature table"},
      {"a signature",
       [](Bytes& b, const ProgramLayout&) { test::sign_like_authenticode(b); },
       0, ""},
      {"a byte of the member",
       [](Bytes& b, const ProgramLayout&) { b[1024 + 2 * 26 + 50] ^= 0x01; },
       kExitDamaged, "its bytes do not match their check"},
  };
  // Built once. Each case changes a copy, so the layout read from `good` still matches the bytes
  // passed to the change.
  const Bytes good = sealed_installer(test::pe_program());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.change(bytes, test::layout_of(good));
    InstallerRun run;
    run.read_signed = read_signed_program;
    run.files.write(run.files.archive_path,
                    std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(c.status, run.run_saved()) << run.console.stderr_text;
    EXPECT_NE(std::string::npos, run.console.stderr_text.find(c.said))
        << run.console.stderr_text;
    // A refused installer must not have written any file.
    if (c.status == kExitDamaged) {
      EXPECT_TRUE(run.files.calls_starting("write").empty());
    }
  }
}

}  // namespace
}  // namespace velk
