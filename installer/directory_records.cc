// Directory, Execute and Delete records. Their names are taken relative to
// the directory the installer was started in, never to dest_dir.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"

namespace velk {

void Installer::do_directory_record(const InstallRecord& record) {
  if (is_protected()) {
    show_progress(walk_position_);
    return;
  }
  snprintf(line_buffer_, sizeof line_buffer_, "Creating directory: %s",
           record.name);
  screen_.status_line(line_buffer_);
  // One level only; "." and an existing directory fail and that is fine.
  files_.dir_create(native_path(record.name));
  snprintf(dest_dir_, sizeof dest_dir_, "%s", record.name);
  enter_destination();
}

void Installer::do_execute_record(const InstallRecord& record) {
  snprintf(line_buffer_, sizeof line_buffer_, "Executing: %s", record.name);
  screen_.status_line(line_buffer_);
  screen_.begin_command_area();
  snprintf(line_buffer_, sizeof line_buffer_, "%s", record.name);
  // The command's exit status is not ours to judge.
  platform_.processes.run_command(line_buffer_);
  screen_.end_command_area();
  // The command may have moved or remade the destination: files after it
  // go where its name leads now.
  enter_destination();
}

void Installer::do_delete_record(const InstallRecord& record) {
  // A read-only file goes too; a link goes, never what it leads to.
  files_.path_delete(native_path(record.name));
}

}  // namespace velk
