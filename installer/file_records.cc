// File and Touch records: the package's files land on disk with their dates
// and, where a Mode gives them, their permissions.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"
#include "platform/utf8_text.h"

namespace velk {

void Installer::do_file_record(const RecordAt& at) {
  const InstallRecord& record = at.record;
  if (is_protected()) return skip_member();
  const char* shown = shown_name(record);
  screen_.status_line("Unpacking: ", shown);
  const char* path = destination_path(native_name(record));
  clear_read_only_and_hidden(path);
  member_handle_ = files_.file_open(
      path, overwrite_mode_ ? OpenMode::WriteTruncate : OpenMode::WriteKeep);
  if (!overwrite_mode_ && member_handle_ != kNoFile &&
      files_.file_length(member_handle_) > 0) {
    // An existing file with contents is kept as it is.
    files_.file_close(member_handle_);
    member_handle_ = kNoFile;
    return skip_member();
  }
  bool opened = member_handle_ != kNoFile;
  uint64_t written = extract_member(at);
  bool closed = true;
  if (opened) {
    stamp_member(member_handle_, record);
    // After the data: a mode without write permission must not stop it.
    if (extras().has_mode)
      files_.file_set_permissions(member_handle_, extras().mode);
    closed = files_.file_close(member_handle_) == 0;
    member_handle_ = kNoFile;
  }
  if (!opened || member_reader_.failed() || written != record.size || !closed)
    note_failed_file(shown);
}

void Installer::do_touch_record(const InstallRecord& record) {
  if (is_protected()) return;
  const char* path = destination_path(native_name(record));
  clear_read_only_and_hidden(path);
  FileHandle file = files_.file_open(path, OpenMode::WriteKeep);
  if (file == kNoFile) return;
  stamp_member(file, record);
  files_.file_close(file);
}

void Installer::stamp_member(FileHandle file, const InstallRecord& record) {
  if (extras().has_stamp)
    files_.file_set_exact_time(file, extras().seconds);
  else
    files_.file_set_write_time(file, record.date, record.time);
}

void Installer::skip_member() { show_progress(walk_.progress()); }

int64_t Installer::member_progress() const {
  // In a block the bar follows the compressed bytes the decoder has taken,
  // so it still moves by the position in the installer file.
  return walk_.in_block() ? walk_.progress() : member_reader_.position();
}

uint64_t Installer::extract_member(const RecordAt& at) {
  const RecordExtras& x = extras();
  member_reader_.start(at, walk_.source(), x.has_check ? &x.check : nullptr);
  uint64_t written = 0;
  const unsigned char* chunk = nullptr;
  do {
    long got = member_reader_.next_chunk(&chunk);
    show_progress(member_progress());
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

void Installer::note_failed_file(const char* shown) {
  if (failed_.count < kMaxListedFailures) {
    // Kept as the screen shows it: as much as a row has room for, cut
    // between whole characters.
    size_t used = 0;
    size_t length = strlen(shown);
    size_t kept = utf8_fit(shown, length, kListedNameColumns, &used);
    if (kept >= kListedNameSize) kept = 0;
    memcpy(failed_.names[failed_.count], shown, kept);
    failed_.names[failed_.count][kept] = 0;
  }
  ++failed_.count;
}

}  // namespace velk
