// Start-up, the walk and the finish of one installation.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"
#include "payload/check.h"
#include "payload/record_table.h"

namespace velk {
namespace {

constexpr char kUpdateMarker[] = "CONFIG.DAT";

}  // namespace

Installer::Installer(Platform& platform, RunBuffers& buffers)
    : platform_(platform),
      files_(platform.files),
      screen_(platform.console),
      archive_file_(platform.files),
      // A whole chunk the window does not hold is read straight into the
      // transfer buffer: copying it twice would gain nothing.
      archive_(archive_file_, buffers.window, kWindowSize, kChunkSize),
      member_reader_(archive_, buffers.copy, kChunkSize) {}

int run_installer(Platform& platform, const char* own_path) {
  static RunBuffers buffers;
  if (own_path == nullptr) return kExitOwnFileUnreadable;
  Installer installer(platform, buffers);
  return installer.run(own_path);
}

int Installer::run(const char* own_path) {
  // Decided once, before anything runs: a record or a command that makes or
  // removes the marker later does not change it.
  FileHandle marker = files_.file_open(native_path(kUpdateMarker),
                                       OpenMode::Read);
  if (marker != kNoFile) {
    files_.file_close(marker);
    update_install_ = true;
  }
  archive_handle_ = files_.file_open(own_path, OpenMode::Read);
  if (archive_handle_ == kNoFile) return kExitOwnFileUnreadable;
  archive_file_.attach(archive_handle_);
  if (!payload_is_sound(own_path)) {
    files_.file_close(archive_handle_);
    return kExitDamaged;
  }
  screen_.hide_cursor();
  screen_.draw_installation_screen();
  screen_.flush();
  walk_records();
  finish(own_path);
  return failed_.count > 0 || unreadable_record_ != 0 ? kExitFilesFailed : 0;
}

bool Installer::payload_is_sound(const char* own_path) {
  PayloadCheck check = check_payload(archive_);
  archive_length_ = check.file_length;
  first_record_ = check.first_record;
  if (check.sound()) return true;
  char reason[160];
  describe_damage(check, reason, sizeof reason);
  char line[512];
  int length = snprintf(line, sizeof line,
                        "velk-install: this installer is damaged (%s). "
                        "Nothing was installed; obtain %s again.\n",
                        reason, own_path);
  if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
  platform_.console.stderr_write(line, static_cast<size_t>(length));
  return false;
}

void Installer::walk_records() {
  // The chain the structure check proved: the next record is found from the
  // one before it, never from how far the reads of its data got.
  RecordChain chain(archive_, first_record_,
                    archive_length_ - static_cast<int64_t>(kTrailerSize));
  RecordAt at;
  for (;;) {
    ChainStep step = chain.next(&at);
    if (step == ChainStep::End) return;
    if (step != ChainStep::Record) {
      // The check read this record a moment ago. Without it the rest of
      // the chain is unknown, so the run stops here and says so.
      unreadable_record_ = at.number;
      return;
    }
    dispatch(at);
    // What a record drew reaches the screen in one write, together with
    // what the records just before it drew.
    screen_.flush_soon();
  }
}

void Installer::dispatch(const RecordAt& at) {
  const InstallRecord& record = at.record;
  walk_position_ = at.next_offset();
  const RecordKindInfo* info = find_record_kind(record.kind);
  // Any other kind is passed over: 26 bytes and nothing behind them.
  if (info == nullptr) return;
  switch (info->kind) {
    case RecordKind::Directory:
      return do_directory_record(record);
    case RecordKind::KeepExisting:
      overwrite_mode_ = false;
      return;
    case RecordKind::Overwrite:
      overwrite_mode_ = true;
      return;
    case RecordKind::Delete:
      return do_delete_record(record);
    case RecordKind::File:
      return do_file_record(at);
    case RecordKind::Execute:
      return do_execute_record(record);
    case RecordKind::Touch:
      return do_touch_record(record);
  }
}

void Installer::finish(const char* own_path) {
  if (failed_.count == 0 && unreadable_record_ == 0) {
    clear_read_only_and_hidden(own_path);
    files_.own_file_delete(own_path, archive_handle_);
    files_.file_close(archive_handle_);
    screen_.show_completion_screen();
  } else {
    // The installer is the only copy of the package: with files missing it
    // stays, so the installation can be run again.
    files_.file_close(archive_handle_);
    screen_.show_incomplete_screen(failed_.count, failed_.names,
                                   unreadable_record_);
  }
  archive_handle_ = kNoFile;
  screen_.show_cursor();
  screen_.flush();
}

void Installer::show_progress(int64_t position) {
  screen_.show_progress(position, archive_length_);
}

const char* Installer::native_path(const char* payload_path) {
  if (!files_.path_from_payload(payload_path, native_path_,
                                sizeof native_path_))
    native_path_[0] = 0;  // an empty path fails every call
  return native_path_;
}

const char* Installer::destination_path(const InstallRecord& record) {
  snprintf(line_buffer_, sizeof line_buffer_, "%s\\%s", dest_dir_,
           record.name);
  return native_path(line_buffer_);
}

void Installer::clear_read_only_and_hidden(const char* path) {
  int attributes = files_.path_get_attributes(path);
  // Nothing there yet, or nothing to clear: writing the same bits back
  // would change nothing and cost a system call a file.
  if (attributes < 0 || (attributes & (kAttrReadOnly | kAttrHidden)) == 0)
    return;
  files_.path_set_attributes(path,
                             attributes & ~(kAttrReadOnly | kAttrHidden));
}

}  // namespace velk
