// The run: start-up checks, the walk over the payload's records, and the
// finish. One instance lives for one run and holds its whole state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/chain.h"
#include "payload/check.h"
#include "payload/codec.h"
#include "payload/expectation.h"
#include "payload/extension.h"
#include "payload/member_reader.h"
#include "payload/scan.h"
#include "payload/source.h"
#include "payload/walk.h"
#include "payload/windowed_source.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/processes.h"
#include "screen/screen.h"

namespace velk {

inline constexpr size_t kChunkSize = 12574;
// The read-ahead window over the installer file: a record, a small member's
// data and the records after it come in one read.
inline constexpr size_t kWindowSize = 64 * 1024;
// A solid block's compressed bytes go to its decoder in pieces this large;
// what a block holds for a member that is passed over is decoded into the
// scratch buffer and dropped. The buffers are the block reader's, which
// only the stubs with a decoder carry (stub_blocks.cc).
inline constexpr size_t kBlockInputSize = 64 * 1024;
inline constexpr size_t kBlockScratchSize = 16 * 1024;
inline constexpr size_t kBlockStageSize = 16 * 1024;

// Exit statuses besides the walk's 0.
inline constexpr int kExitOwnFileUnreadable = -1;
inline constexpr int kExitFilesFailed = 1;
inline constexpr int kExitDamaged = 2;
// An update run where the release it updates is not installed.
inline constexpr int kExitRefused = 2;

struct Platform {
  Console& console;
  FileSystem& files;
  Processes& processes;
};

// Files that a carried-out File record could not write in full, and links
// that could not be made; the names as shown, UTF-8, cut to a row.
struct FailedFiles {
  uint32_t count = 0;
  char names[kMaxListedFailures][kListedNameSize] = {};
};

// The installer's own file as the payload's reader sees it. Its length was
// taken once, by the structure check.
class ArchiveSource final : public PayloadSource {
 public:
  explicit ArchiveSource(FileSystem& files) : files_(files) {}
  void attach(FileHandle archive) { archive_ = archive; }
  int64_t source_length() override { return files_.file_length(archive_); }
  long source_read_at(int64_t offset, void* buffer, size_t count) override {
    return files_.file_read_at(archive_, offset, buffer, count);
  }

 private:
  FileSystem& files_;
  FileHandle archive_ = kNoFile;
};

// The run's fixed buffers, obtained before anything else and kept to the end.
struct RunBuffers {
  unsigned char copy[kChunkSize];  // the one transfer buffer
  unsigned char window[kWindowSize];
};

class Installer {
 public:
  Installer(Platform& platform, RunBuffers& buffers,
            const Decoders& decoders, SignedProgramReader read_signed);

  // Runs the installation for the installer file `own_path`; returns the
  // process exit status.
  int run(const char* own_path);

 private:
  // The rest of run(), with the directory to itself.
  int run_alone(const char* own_path);
  // Update or fresh install, taken from this installer's run marker when
  // one stands; `identity` is the installer's, as its marker holds it.
  void decide_update(uint64_t identity);
  // Whether the run marker of the decision `which` (0 fresh, 1 update) is
  // this installer's; anything else standing there is told on a line.
  bool marker_is_own(int which);
  bool payload_is_sound(const char* own_path, PayloadCheck* check);
  bool members_are_sound(const char* own_path, const PayloadCheck& check);
  void report_damage(const char* reason, const char* own_path);
  // What stands at a name an update's Expect record names, against what
  // the update expects there.
  enum class Finding { Holds, Missing, NotAFile, Unreadable, Changed, InTheWay };
  // An update runs only where each file it expects stands as expected.
  bool directory_is_expected(const char* own_path);
  Finding find_expected(const ExpectationValue& expected);
  bool file_matches(FileHandle file, const ExpectationValue& expected);
  // One line on standard error: which file is not as expected, and what to
  // do. `none_here`: not one of the files the update expects stands here.
  // `others`: how many more files are not as expected.
  void report_unexpected(Finding found, const char* path, bool none_here,
                         uint32_t others, const char* own_path);
  void describe_damaged_member(const MemberScan& scan, char* out,
                               size_t capacity);
  bool record_run_start(const char* own_path);
  const char* run_marker() const;
  // One line for the user before anything is drawn: `what` went wrong,
  // nothing was installed, and `remedy` is what to do.
  void say_on_stderr(const char* what, const char* remedy,
                     const char* own_path);
  void walk_records();
  void dispatch(const RecordAt& at);
  void finish(const char* own_path);

  // The record actions, one per kind.
  void do_file_record(const RecordAt& at);
  void do_touch_record(const InstallRecord& record);
  void do_directory_record(const InstallRecord& record);
  void do_execute_record(const InstallRecord& record);
  void do_delete_record(const InstallRecord& record);
  void do_link_record();
  void do_remove_directory();
  // A Link or a RemoveDirectory.
  void do_action();

  const RecordExtras& extras() const { return walk_.extras(); }
  bool is_protected() const { return !overwrite_mode_ && update_install_; }
  // The record's name as the screen shows it: its long name, or its own
  // name's code page 437 glyphs.
  const char* shown_name(const InstallRecord& record);
  // The record's name or path in this system's form; empty when it does not
  // fit.
  const char* native_name(const InstallRecord& record);
  const char* native_path(const char* payload_path);
  void keep_package_texts();
  // Sets the last-write time of an open member: the exact one when a Stamp
  // gives it.
  void stamp_member(FileHandle file, const InstallRecord& record);
  // Opens dest_dir, where File and Touch records land, anew.
  void enter_destination();
  // Of `name` in the destination directory.
  void clear_read_only_and_hidden(const char* name);
  // Opens a File record's destination, or finds it is to be kept.
  FileHandle open_member(const char* name, OpenMode* mode, bool* keep);
  // Passes over a member that stays as it is: only the bar moves.
  void skip_member();
  // Where the bar stands after a chunk of the member being copied.
  int64_t member_progress() const;
  // Copies the member's data; returns the bytes that reached the file.
  uint64_t extract_member(const RecordAt& at);
  long write_member_chunk(const unsigned char* buffer, size_t count);
  void note_failed_file(const char* shown);
  void show_progress(int64_t position);

  Platform& platform_;
  FileSystem& files_;
  Decoders decoders_;
  SignedProgramReader read_signed_;
  // The one transfer buffer, which also reads the files an update expects.
  unsigned char* copy_buffer_;
  InstallationScreen screen_;
  ArchiveSource archive_file_;
  // Every read of the installer file goes through the window.
  WindowedSource archive_;
  MemberReader member_reader_;
  // The payload's extensions (the check's, which keeps the package texts,
  // then the walk's) and a solid block's.
  ExtensionReader extensions_;
  ExtensionReader block_extensions_;
  PayloadWalk walk_;

  FileHandle archive_handle_ = kNoFile;
  FileHandle member_handle_ = kNoFile;
  // The installer file's length up to its trailer's end: the signature
  // that signing a program appends is not the payload's.
  int64_t archive_length_ = 0;
  int64_t first_record_ = 0;
  // The payload's Expect records, as the structure check counted them.
  uint32_t expectations_ = 0;
  bool update_install_ = false;
  // This installer's run marker from an interrupted run stands: its
  // decision holds.
  bool resuming_ = false;
  // What this installer's run marker holds: its identity, a line end.
  char marker_[24] = {};
  size_t marker_length_ = 0;
  // Markers standing that are not this installer's (bit 0 fresh, bit 1
  // update): removed before its own is made.
  unsigned stray_markers_ = 0;
  bool overwrite_mode_ = true;
  // Until a Directory record says otherwise, files land in the current
  // directory. In this system's form.
  char dest_dir_[kNativePathSize] = ".";
  DirHandle dest_handle_ = kCurrentDir;
  char native_name_[kNativePathSize] = {};
  char native_path_[kNativePathSize] = {};
  char shown_name_[kNameFieldSize * 3 + 1] = {};
  // The package's own texts, kept from the structure check for the screen.
  char texts_[kPackageTexts][kMaxScreenTextBytes + 1] = {};
  FailedFiles failed_;
  // The number of a record the walk could not read; 0 when it read them
  // all.
  uint32_t unreadable_record_ = 0;
};

// The entry routine, for the running installer file `own_path`, with the
// decoders this installer carries and the reader of a signed program's
// layout, where its programs may be signed.
int run_installer(Platform& platform, const char* own_path,
                  const Decoders& decoders = Decoders(),
                  SignedProgramReader read_signed = nullptr);

}  // namespace velk
