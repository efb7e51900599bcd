// Directory, Execute and Delete records, and Links. Directory and Delete
// names are taken relative to the directory the installer was started in,
// never to dest_dir; a Link lands in dest_dir.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"
#include "platform/text_line.h"

namespace velk {

void Installer::do_directory_record(const InstallRecord& record) {
  if (is_protected()) {
    show_progress(walk_.progress());
    return;
  }
  screen_.status_line("Creating directory: ", shown_name(record));
  const char* path = native_name(record);
  // One level only; "." and an existing directory fail and that is fine.
  files_.dir_create(path);
  TextLine(dest_dir_, sizeof dest_dir_).text(path);
  enter_destination();
  // A Directory record that stamps a directory comes after everything
  // that goes into it, so nothing changes its time afterwards. A mode that
  // cannot be applied fails the directory, as it fails a file.
  if (extras().has_mode &&
      files_.dir_set_permissions(dest_handle_, extras().mode) != 0)
    note_failed_file(shown_name(record));
  if (extras().has_stamp)
    files_.dir_set_exact_time(dest_handle_, extras().seconds);
}

void Installer::do_execute_record(const InstallRecord& record) {
  screen_.status_line("Executing: ", shown_name(record));
  screen_.begin_command_area();
  const char* line = extras().long_name;
  if (line == nullptr &&
      platform_.processes.command_from_payload(record.name, native_name_,
                                               sizeof native_name_))
    line = native_name_;
  // The command's exit status is not ours to judge.
  if (line != nullptr) platform_.processes.run_command(line);
  screen_.end_command_area();
  // The command may have moved or remade the destination: files after it
  // go where its name leads now.
  enter_destination();
}

void Installer::do_delete_record(const InstallRecord& record) {
  // A read-only file goes too; a link goes, never what it leads to.
  const char* path = native_name(record);
  // An update's expectations say the file is gone afterwards: one that
  // stays fails the run. Elsewhere a failed delete goes unreported.
  if (path[0] != 0 && files_.path_delete(path) < 0 && expectations_ > 0)
    note_failed_file(shown_name(record));
}

void Installer::do_action() {
  if (extras().action == RecordKind::RemoveDirectory)
    return do_remove_directory();
  do_link_record();
}

void Installer::do_remove_directory() {
  // Like a Delete, in any mode: a directory a release no longer has goes
  // when it is empty, and stays, with whatever the user keeps in it, when
  // it is not.
  const char* path = native_name(walk_.at().record);
  if (path[0] != 0) files_.dir_remove(path);
}

void Installer::do_link_record() {
  if (is_protected()) return;
  const RecordExtras& link = extras();
  screen_.status_line("Linking: ", link.long_name);
  // The target may climb only as far as the link's directory really lies
  // below the install directory: a package's link never leads out of it.
  int depth = dest_handle_ == kNoDir ? -1 : files_.dir_depth(dest_handle_);
  if (depth < 0 ||
      link_target_ups(link.link_target) > static_cast<size_t>(depth)) {
    note_failed_file(link.long_name);
    return;
  }
  if (!files_.path_from_long_name(link.long_name, native_name_,
                                  sizeof native_name_)) {
    note_failed_file(link.long_name);
    return;
  }
  int made = files_.link_create(dest_handle_, native_name_, link.link_target,
                                overwrite_mode_);
  if (made < 0) {
    note_failed_file(link.long_name);
    return;
  }
  if (made == 0 && link.has_stamp)
    files_.link_set_exact_time(dest_handle_, native_name_, link.seconds);
}

}  // namespace velk
