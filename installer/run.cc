// Start-up, the walk and the finish of one installation.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"
#include "payload/check.h"
#include "payload/record_table.h"

namespace velk {
namespace {

constexpr char kUpdateMarker[] = "CONFIG.DAT";
// Stand in the install directory while a run is under way, one for each
// decision the run made. Longer than any payload name, so that no record
// can name them.
constexpr char kRunMarkerFresh[] = ".velk-run-fresh";
constexpr char kRunMarkerUpdate[] = ".velk-run-update";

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
  decide_update();
  archive_handle_ = files_.file_open(kCurrentDir, own_path, OpenMode::Read);
  if (archive_handle_ == kNoFile) return kExitOwnFileUnreadable;
  archive_file_.attach(archive_handle_);
  if (!payload_is_sound(own_path)) {
    files_.file_close(archive_handle_);
    return kExitDamaged;
  }
  if (!record_run_start(own_path)) {
    files_.file_close(archive_handle_);
    return kExitFilesFailed;
  }
  screen_.hide_cursor();
  screen_.draw_installation_screen();
  screen_.flush();
  walk_records();
  finish(own_path);
  return failed_.count > 0 || unreadable_record_ != 0 ? kExitFilesFailed : 0;
}

void Installer::decide_update() {
  // An interrupted run left its decision behind. The re-run decides the
  // same way, whatever has become of CONFIG.DAT meanwhile (it may be half
  // written), so that it carries out the same records.
  if (files_.path_exists(kRunMarkerUpdate)) {
    update_install_ = resuming_ = true;
  } else if (files_.path_exists(kRunMarkerFresh)) {
    resuming_ = true;
  } else {
    // Decided once, before anything runs: a record or a command that makes
    // or removes CONFIG.DAT later does not change it. Only its name is
    // looked at: whatever stands there is never opened.
    update_install_ = files_.path_exists(native_path(kUpdateMarker));
  }
}

const char* Installer::run_marker() const {
  return update_install_ ? kRunMarkerUpdate : kRunMarkerFresh;
}

bool Installer::record_run_start(const char* own_path) {
  if (resuming_) return true;
  FileHandle marker =
      files_.file_open(kCurrentDir, run_marker(), OpenMode::CreateNew);
  if (marker != kNoFile) {
    files_.file_close(marker);
    return true;
  }
  // Without the marker an interrupted run could not be taken up again
  // safely, so none is begun.
  say_on_stderr(
      "velk-install: cannot create %s in this directory. Nothing was "
      "installed; make the directory writable and run %s again.\n",
      run_marker(), own_path);
  return false;
}

bool Installer::payload_is_sound(const char* own_path) {
  PayloadCheck check = check_payload(archive_);
  archive_length_ = check.file_length;
  first_record_ = check.first_record;
  if (check.sound()) return true;
  char reason[160];
  describe_damage(check, reason, sizeof reason);
  say_on_stderr(
      "velk-install: this installer is damaged (%s). Nothing was installed; "
      "obtain %s again.\n",
      reason, own_path);
  return false;
}

void Installer::say_on_stderr(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
  platform_.console.stderr_write(line, static_cast<size_t>(length));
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
  files_.dir_close(dest_handle_);
  dest_handle_ = kNoDir;
  if (failed_.count == 0 && unreadable_record_ == 0) {
    files_.own_file_delete(own_path, archive_handle_);
    files_.file_close(archive_handle_);
    // Last: until here a re-run must take the interrupted run up again.
    files_.path_delete(run_marker());
    screen_.show_completion_screen();
  } else {
    // The installer is the only copy of the package: with files missing it
    // stays, so the installation can be run again; so does the run marker,
    // so that the run again decides as this one did.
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

void Installer::enter_destination() {
  files_.dir_close(dest_handle_);
  // A destination that cannot be opened fails the files sent there.
  dest_handle_ = files_.dir_open(native_path(dest_dir_));
}

void Installer::clear_read_only_and_hidden(const char* name) {
  int attributes = files_.path_get_attributes(dest_handle_, name);
  // Nothing there yet, or nothing to clear: writing the same bits back
  // would change nothing and cost a system call a file.
  if (attributes < 0 || (attributes & (kAttrReadOnly | kAttrHidden)) == 0)
    return;
  files_.path_set_attributes(dest_handle_, name,
                             attributes & ~(kAttrReadOnly | kAttrHidden));
}

}  // namespace velk
