// Any bytes as an installer file: the structure check, the reader's walk and
// the whole run must end, without a crash or a sanitizer report, and must
// agree with one another. The files live in memory and nothing reaches the
// disk, the screen or a command interpreter.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "installer/installer.h"
#include "payload/block_source.h"
#include "payload/check.h"
#include "payload/chain.h"
#include "payload/scan.h"
#include "payload/deflate_decoder.h"
#include "payload/zstd_decoder.h"
#include "payload/bytes_source.h"
#include "tests/support/memory_file_system.h"

namespace velk {
namespace {

constexpr char kOwnPath[] = "SETUP.EXE";

// A broken promise is a finding: stop so the fuzzer keeps the input.
void require(bool promise) {
  if (!promise) abort();
}

class NullConsole final : public Console {
 public:
  void console_clear() override {}
  void console_blank_rows(const int*, int) override {}
  void console_goto(int, int) override {}
  void console_write(const char*, size_t) override {}
  void console_write_glyphs(const char*, size_t) override {}
  void console_write_text(const char*, size_t) override {}
  void console_cursor(CursorKind) override {}
  void console_flush() override {}
  void console_flush_soon() override {}
  void console_lost_cursor() override {}
  void stdout_write(const char*, size_t) override {}
  void stdout_write_text(const char*, size_t) override {}
  void stdout_write_glyphs(const char*, size_t) override {}
  bool stdout_on_screen() override { return false; }
  void stderr_write(const char*, size_t) override {}
};

class NoCommands final : public Processes {
 public:
  bool command_from_payload(const char* line, char* out,
                            size_t capacity) override {
    return snprintf(out, capacity, "%s", line) < static_cast<int>(capacity);
  }
  int run_command(const char*) override { return 0; }
};

// The chain walked on its own. Every step moves on by a whole record at
// least, so it is bounded by the file's length.
uint32_t walk_records(PayloadSource& source, const PayloadCheck& check,
                      size_t size) {
  RecordChain chain(source, check.first_record, check.trailer_at());
  RecordAt at;
  uint32_t records = 0;
  while (chain.next(&at) == ChainStep::Record) {
    ++records;
    require(records <= size / kRecordSize);
  }
  return records;
}

// zstd's decoder and zlib's inflate, as the decoder stubs carry them, with
// the block reader.
Decoders stub_decoders() {
  static unsigned char workspace[kZstdWorkspaceSize];
  static ZstdDecoder zstd(workspace, sizeof workspace);
  alignas(64) static unsigned char deflate_workspace[kDeflateWorkspaceSize];
  static DeflateDecoder deflate(deflate_workspace, sizeof deflate_workspace);
  Decoders decoders;
  decoders.zstd = &zstd;
  decoders.deflate = &deflate;
  static unsigned char input[64 * 1024], scratch[16 * 1024], stage[16 * 1024];
  static BlockSource blocks(input, sizeof input, scratch, sizeof scratch, stage,
                            sizeof stage);
  decoders.blocks = &blocks;
  return decoders;
}

// Whether every member, in blocks too, matches its check: what verify asks
// of an installer before it calls it sound.
bool members_match(PayloadSource& source, const PayloadCheck& check) {
  static unsigned char copy[12574];
  ExtensionReader payload, block;
  PayloadWalk walk(source, stub_decoders(), payload, block);
  MemberReader reader(source, copy, sizeof copy);
  walk.start(check.first_record, check.trailer_at(), WalkMode::Content);
  MemberScan scan(walk, reader);
  return !scan.next_damaged() && !scan.walk_damaged();
}

}  // namespace
}  // namespace velk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk;
  BytesSource source(data, size);
  PayloadCheck check = check_payload(source);
  char reason[160];
  describe_damage(check, reason, sizeof reason);
  if (check.sound()) require(walk_records(source, check, size) == check.records);

  test::MemoryFileSystem files;
  files.archive_path = kOwnPath;
  files.write(kOwnPath, std::string(reinterpret_cast<const char*>(data), size));
  NullConsole console;
  NoCommands commands;
  Platform platform{console, files, commands};
  // As the Windows stubs run: a PE program's signature is looked for.
  int status =
      run_installer(platform, kOwnPath, stub_decoders(), read_signed_program);

  require(files.open_files() == 0);
  // Whatever the payload says, no link it makes leads out of the install
  // directory.
  require(files.links_stay_inside());
  bool own_file_deleted = !files.exists(kOwnPath);
  if (!check.sound()) {
    // A damaged installer touches nothing.
    require(status == kExitDamaged);
    require(files.calls_starting("write").empty() && !own_file_deleted);
    return 0;
  }
  // Member data never reaches a file beyond what the records carry, and
  // only a run that wrote everything removes the installer.
  require(status == 0 || status == kExitFilesFailed ||
          status == kExitDamaged);
  require(files.bytes_written() <= check.installed_bytes);
  require(own_file_deleted == (status == 0));
  // A member that does not match its check is found before anything is
  // written (damaged), or the run ends incomplete: never in success.
  if (status == kExitDamaged)
    require(files.calls_starting("write").empty() && !own_file_deleted);
  if (status == 0) require(members_match(source, check));
  return 0;
}
