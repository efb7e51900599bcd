// File and Touch records: the package's files land on disk with their dates.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"

namespace velk {

void Installer::do_file_record(const RecordAt& at) {
  const InstallRecord& record = at.record;
  if (is_protected()) return skip_member();
  snprintf(line_buffer_, sizeof line_buffer_, "Unpacking: %s", record.name);
  screen_.status_line(line_buffer_);
  const char* name = native_path(record.name);
  OpenMode mode = OpenMode::WriteTruncate;
  bool keep = false;
  member_handle_ = open_member(name, &mode, &keep);
  if (keep) return skip_member();
  bool opened = member_handle_ != kNoFile;
  uint64_t written = extract_member(at);
  bool whole = opened && !member_reader_.failed() && written == record.size;
  if (opened) {
    files_.file_set_write_time(member_handle_, record.date, record.time);
    // A file written whole takes its name only now; one that failed never.
    int ended = mode == OpenMode::WriteWhole && whole
                    ? files_.file_commit(member_handle_)
                    : files_.file_close(member_handle_);
    whole = whole && ended == 0;
    member_handle_ = kNoFile;
  }
  if (!whole) note_failed_file(record);
}

FileHandle Installer::open_member(const char* name, OpenMode* mode,
                                  bool* keep) {
  if (overwrite_mode_) {
    // A re-run after an interruption writes it anew, whole: it may be
    // written in place. Opening it clears its read-only and hidden bits.
    *mode = OpenMode::WriteTruncate;
    return files_.file_open(dest_handle_, name, *mode);
  }
  // An existing file with contents is kept as it is, its read-only and
  // hidden bits cleared; nothing else is written over, so a file a re-run
  // would keep must never stand under its name half written.
  clear_read_only_and_hidden(name);
  *mode = OpenMode::WriteWhole;
  int64_t size = files_.path_file_size(dest_handle_, name);
  *keep = size > 0;
  if (*keep || size == kNotAFile) return kNoFile;
  return files_.file_open(dest_handle_, name, *mode);
}

void Installer::do_touch_record(const InstallRecord& record) {
  if (is_protected()) return;
  FileHandle file = files_.file_open(dest_handle_, native_path(record.name),
                                     OpenMode::WriteKeep);
  if (file == kNoFile) return;
  files_.file_set_write_time(file, record.date, record.time);
  files_.file_close(file);
}

void Installer::skip_member() { show_progress(walk_position_); }

uint64_t Installer::extract_member(const RecordAt& at) {
  member_reader_.start(at);
  uint64_t written = 0;
  const unsigned char* chunk = nullptr;
  do {
    long got = member_reader_.next_chunk(&chunk);
    show_progress(member_reader_.position());
    // A member that cannot be read in full has failed; the walk goes on at
    // the next record all the same.
    if (got <= 0) break;
    long put = write_member_chunk(chunk, static_cast<size_t>(got));
    if (put > 0) written += static_cast<uint64_t>(put);
  } while (!member_reader_.done());
  return written;
}

long Installer::write_member_chunk(const unsigned char* buffer, size_t count) {
  if (member_handle_ == kNoFile) return -1;
  return files_.file_write(member_handle_, buffer, count);
}

void Installer::note_failed_file(const InstallRecord& record) {
  if (failed_.count < kMaxListedFailures)
    memcpy(failed_.names[failed_.count], record.name, sizeof record.name);
  ++failed_.count;
}

}  // namespace velk
