// Start-up, the walk and the finish of one installation.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"
#include "payload/check.h"
#include "payload/reader.h"

namespace velk {
namespace {

constexpr char kUpdateMarker[] = "CONFIG.DAT";

}  // namespace

Installer::Installer(Platform& platform,
                     unsigned char (&copy_buffer)[kChunkSize])
    : platform_(platform),
      files_(platform.files),
      screen_(platform.console, platform.files),
      copy_buffer_(copy_buffer) {}

int run_installer(Platform& platform, int argc, char** argv) {
  // The transfer buffer is obtained before anything else and kept to the end.
  static unsigned char copy_buffer[kChunkSize];
  if (argc < 1 || argv[0] == nullptr) return kExitOwnFileUnreadable;
  Installer installer(platform, copy_buffer);
  return installer.run(argv[0]);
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
  if (!payload_is_sound(own_path)) {
    files_.file_close(archive_handle_);
    return kExitDamaged;
  }
  screen_.hide_cursor();
  screen_.draw_installation_screen();
  screen_.flush();
  locate_payload(files_, archive_handle_);
  walk_records();
  finish(own_path);
  return failed_.count > 0 ? kExitFilesFailed : 0;
}

bool Installer::payload_is_sound(const char* own_path) {
  PayloadCheck check = check_payload(files_, archive_handle_);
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
  InstallRecord record;
  while (read_record(files_, archive_handle_, &record)) {
    dispatch(record);
    // What a record drew reaches the screen in one write, together with
    // what the records just before it drew.
    screen_.flush_soon();
  }
}

void Installer::dispatch(const InstallRecord& record) {
  switch (static_cast<RecordKind>(record.kind)) {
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
      return do_file_record(record);
    case RecordKind::Execute:
      return do_execute_record(record);
    case RecordKind::Touch:
      return do_touch_record(record);
  }
  // Any other kind is passed over: 26 bytes and nothing behind them.
}

void Installer::finish(const char* own_path) {
  files_.file_close(archive_handle_);
  archive_handle_ = kNoFile;
  if (failed_.count == 0) {
    clear_read_only_and_hidden(own_path);
    files_.path_delete(own_path);
    screen_.show_completion_screen();
  } else {
    // The installer is the only copy of the package: with files missing it
    // stays, so the installation can be run again.
    screen_.show_incomplete_screen(failed_.count, failed_.names);
  }
  screen_.show_cursor();
  screen_.flush();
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
