// The run: start-up checks, the walk over the payload's records, and the
// finish. One instance lives for one run and holds its whole state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/chain.h"
#include "payload/member_reader.h"
#include "payload/source.h"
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
inline constexpr size_t kLineBufferSize = 80;
inline constexpr size_t kDestDirSize = 16;

// Exit statuses besides the walk's 0.
inline constexpr int kExitOwnFileUnreadable = -1;
inline constexpr int kExitFilesFailed = 1;
inline constexpr int kExitDamaged = 2;

struct Platform {
  Console& console;
  FileSystem& files;
  Processes& processes;
};

// Files that a carried-out File record could not write in full.
struct FailedFiles {
  uint32_t count = 0;
  char names[kMaxListedFailures][16] = {};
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
  Installer(Platform& platform, RunBuffers& buffers);

  // Runs the installation for the installer file `own_path`; returns the
  // process exit status.
  int run(const char* own_path);

 private:
  void decide_update();
  bool payload_is_sound(const char* own_path);
  bool record_run_start(const char* own_path);
  const char* run_marker() const;
  // One line for the user before anything is drawn.
  void say_on_stderr(const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  void walk_records();
  void dispatch(const RecordAt& at);
  void finish(const char* own_path);

  // The record actions, one per kind.
  void do_file_record(const RecordAt& at);
  void do_touch_record(const InstallRecord& record);
  void do_directory_record(const InstallRecord& record);
  void do_execute_record(const InstallRecord& record);
  void do_delete_record(const InstallRecord& record);

  bool is_protected() const { return !overwrite_mode_ && update_install_; }
  const char* native_path(const char* payload_path);
  // Opens dest_dir, where File and Touch records land, anew.
  void enter_destination();
  // Of `name` in the destination directory.
  void clear_read_only_and_hidden(const char* name);
  // Opens a File record's destination, or finds it is to be kept.
  FileHandle open_member(const char* name, OpenMode* mode, bool* keep);
  // Passes over a member that stays as it is: only the bar moves.
  void skip_member();
  // Copies the member's data; returns the bytes that reached the file.
  uint64_t extract_member(const RecordAt& at);
  long write_member_chunk(const unsigned char* buffer, size_t count);
  void note_failed_file(const InstallRecord& record);
  void show_progress(int64_t position);

  Platform& platform_;
  FileSystem& files_;
  InstallationScreen screen_;
  ArchiveSource archive_file_;
  // Every read of the installer file goes through the window.
  WindowedSource archive_;
  MemberReader member_reader_;

  FileHandle archive_handle_ = kNoFile;
  FileHandle member_handle_ = kNoFile;
  int64_t archive_length_ = 0;
  int64_t first_record_ = 0;
  // Where the record being carried out ends, data included: how far the
  // bar stands once it is done.
  int64_t walk_position_ = 0;
  bool update_install_ = false;
  // A run marker from an interrupted run stands: its decision holds.
  bool resuming_ = false;
  bool overwrite_mode_ = true;
  // Until a Directory record says otherwise, files land in the current
  // directory.
  char dest_dir_[kDestDirSize] = ".";
  DirHandle dest_handle_ = kCurrentDir;
  char line_buffer_[kLineBufferSize] = {};
  char native_path_[kNativePathSize] = {};
  FailedFiles failed_;
  // The number of a record the walk could not read; 0 when it read them
  // all.
  uint32_t unreadable_record_ = 0;
};

// The entry routine, for the running installer file `own_path`.
int run_installer(Platform& platform, const char* own_path);

}  // namespace velk
