// The run: start-up checks, the walk over the payload's records, and the
// finish. One instance lives for one run and holds its whole state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/format.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/processes.h"
#include "screen/screen.h"

namespace velk {

inline constexpr size_t kChunkSize = 12574;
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

class Installer {
 public:
  // `copy_buffer` is the one transfer buffer of the run.
  Installer(Platform& platform, unsigned char (&copy_buffer)[kChunkSize]);

  // Runs the installation for the installer file `own_path`; returns the
  // process exit status.
  int run(const char* own_path);

  // The record actions, one per kind.
  void do_file_record(const InstallRecord& record);
  void do_touch_record(const InstallRecord& record);
  void do_directory_record(const InstallRecord& record);
  void do_execute_record(const InstallRecord& record);
  void do_delete_record(const InstallRecord& record);

  const FailedFiles& failed_files() const { return failed_; }

 private:
  bool payload_is_sound(const char* own_path);
  void walk_records();
  void dispatch(const InstallRecord& record);
  void finish(const char* own_path);

  bool is_protected() const { return !overwrite_mode_ && update_install_; }
  // Formats "dest_dir\name" into line_buffer and returns its native form.
  const char* destination_path(const InstallRecord& record);
  const char* native_path(const char* payload_path);
  void clear_read_only_and_hidden(const char* path);
  void skip_member(const InstallRecord& record);
  // Copies the member's data; returns the bytes that reached the file.
  uint64_t extract_member();
  long read_member_chunk(unsigned char* buffer, size_t requested);
  long write_member_chunk(const unsigned char* buffer, size_t count);
  void note_failed_file(const InstallRecord& record);

  Platform& platform_;
  FileSystem& files_;
  InstallationScreen screen_;
  unsigned char (&copy_buffer_)[kChunkSize];

  FileHandle archive_handle_ = kNoFile;
  FileHandle member_handle_ = kNoFile;
  uint32_t member_remaining_ = 0;
  bool update_install_ = false;
  bool overwrite_mode_ = true;
  // Until a Directory record says otherwise, files land in the current
  // directory.
  char dest_dir_[kDestDirSize] = ".";
  char line_buffer_[kLineBufferSize] = {};
  char native_path_[kNativePathSize] = {};
  FailedFiles failed_;
};

// The entry routine: argument zero is the path of the running program file.
int run_installer(Platform& platform, int argc, char** argv);

}  // namespace velk
