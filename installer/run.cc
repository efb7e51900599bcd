// Start-up, the walk and the finish of one installation.
#include <stdio.h>
#include <string.h>

#include "installer/installer.h"
#include "payload/check.h"
#include "payload/record_table.h"
#include "platform/cp437.h"
#include "platform/text_line.h"

namespace velk {
namespace {

constexpr char kUpdateMarker[] = "CONFIG.DAT";
// Stand in the install directory while a run is under way, one for each
// decision the run made (fresh, update), and hold the identity of the
// installer that made it. Longer than any payload name, so that no record
// can name them.
const char* const kRunMarkers[2] = {".velk-run-fresh", ".velk-run-update"};

}  // namespace

Installer::Installer(Platform& platform, RunBuffers& buffers,
                     const Decoders& decoders,
                     SignedProgramReader read_signed)
    : platform_(platform),
      files_(platform.files),
      decoders_(decoders),
      read_signed_(read_signed),
      copy_buffer_(buffers.copy),
      screen_(platform.console),
      archive_file_(platform.files),
      // A whole chunk the window does not hold is read straight into the
      // transfer buffer: copying it twice would gain nothing.
      archive_(archive_file_, buffers.window, kWindowSize, kChunkSize),
      member_reader_(archive_, buffers.copy, kChunkSize),
      walk_(archive_, decoders, extensions_, block_extensions_) {}

int run_installer(Platform& platform, const char* own_path,
                  const Decoders& decoders,
                  SignedProgramReader read_signed) {
  static RunBuffers buffers;
  if (own_path == nullptr) return kExitOwnFileUnreadable;
  Installer installer(platform, buffers, decoders, read_signed);
  return installer.run(own_path);
}

int Installer::run(const char* own_path) {
  // A second installer in the directory would take the first one's marker
  // for an interrupted run of its own, or its half-written files for the
  // user's.
  bool busy = false;
  FileHandle lock = files_.dir_lock(&busy);
  if (busy) {
    say_on_stderr("another installer is at work in this directory",
                  "wait until it has ended, then run", own_path);
    return kExitFilesFailed;
  }
  int status = run_alone(own_path);
  if (lock != kNoFile) files_.file_close(lock);
  return status;
}

int Installer::run_alone(const char* own_path) {
  archive_handle_ = files_.file_open(kCurrentDir, own_path, OpenMode::Read);
  if (archive_handle_ == kNoFile) return kExitOwnFileUnreadable;
  archive_file_.attach(archive_handle_);
  PayloadCheck check;
  if (!payload_is_sound(own_path, &check)) {
    files_.file_close(archive_handle_);
    return kExitDamaged;
  }
  // Every member is checked before the run leaves its first trace.
  if (!members_are_sound(own_path, check)) {
    files_.file_close(archive_handle_);
    return kExitDamaged;
  }
  decide_update(check.identity);
  // An update leaves its first trace only where it belongs.
  if (!directory_is_expected(own_path)) {
    files_.file_close(archive_handle_);
    return kExitRefused;
  }
  if (!record_run_start(own_path)) {
    files_.file_close(archive_handle_);
    return kExitFilesFailed;
  }
  keep_package_texts();
  screen_.hide_cursor();
  screen_.draw_installation_screen();
  screen_.flush();
  walk_records();
  finish(own_path);
  return failed_.count > 0 || unreadable_record_ != 0 ? kExitFilesFailed : 0;
}

void Installer::decide_update(uint64_t identity) {
  TextLine marker(marker_, sizeof marker_);
  marker.number(identity).text("\n");
  marker_length_ = marker.length();
  // Only this installer's marker says that it was interrupted here. The
  // re-run decides the same way, whatever has become of CONFIG.DAT
  // meanwhile (it may be half written), so that it carries out the same
  // records.
  bool update = marker_is_own(1);
  if (marker_is_own(0) || update) {
    update_install_ = update;
    resuming_ = true;
    return;
  }
  // Decided once, before anything runs: a record or a command that makes
  // or removes CONFIG.DAT later does not change it. Only its name is
  // looked at: whatever stands there is never opened.
  update_install_ = files_.path_exists(native_path(kUpdateMarker));
}

bool Installer::marker_is_own(int which) {
  char held[sizeof marker_];
  long got = files_.user_file_read(kRunMarkers[which], held, sizeof held);
  if (got == -1) return false;
  if (got == static_cast<long>(marker_length_) &&
      memcmp(held, marker_, marker_length_) == 0)
    return true;
  // Another installer's, one whose installer was deleted, anyone else's,
  // or no file at all: it says nothing about this run, weakens none of its
  // checks, and gives way to this run's own.
  stray_markers_ |= 1 << which;
  char line[128];
  TextLine said(line, sizeof line);
  said.text("velk-install: ")
      .text(kRunMarkers[which])
      .text(" here is not this installer's: nothing is taken up from it.\n");
  platform_.console.stderr_write(said.c_str(), said.length());
  return false;
}

const char* Installer::run_marker() const {
  return kRunMarkers[update_install_ ? 1 : 0];
}

bool Installer::record_run_start(const char* own_path) {
  // Markers that are not this installer's give way to its own.
  for (int which = 0; which < 2; ++which)
    if ((stray_markers_ & 1 << which) != 0)
      files_.path_delete(kRunMarkers[which]);
  if (resuming_) return true;
  if (files_.file_put(run_marker(), marker_, marker_length_) == 0)
    return true;
  // Without the marker an interrupted run could not be taken up again
  // safely, so none is begun.
  char what[64];
  TextLine(what, sizeof what).text("cannot create ").text(run_marker()).text(
      " in this directory");
  say_on_stderr(what, "make the directory writable and run", own_path);
  return false;
}

bool Installer::payload_is_sound(const char* own_path, PayloadCheck* check) {
  *check = check_payload(archive_, extensions_, read_signed_);
  archive_length_ = check->payload_end;
  first_record_ = check->first_record;
  expectations_ = extensions_.expectations();
  // Records that chain up but not as the Seal says: the members' checks
  // may name the damaged one (a File record is checked with its data).
  if (check->sound() || check->damage == Damage::SealMismatch) return true;
  char reason[200];
  describe_damage(*check, reason, sizeof reason);
  report_damage(reason, own_path);
  return false;
}

// A sealed payload carries a check for every member. The stored bytes of
// every member and every block are read and compared before a file is
// written (a damaged block is then decoded, still writing nothing, to name
// the member that is damaged). A member stored as it is is read twice,
// here and as it is copied: compared only while copying, a damaged one
// would be found over the file it replaces.
bool Installer::members_are_sound(const char* own_path,
                                  const PayloadCheck& check) {
  if (extensions_.seal() == nullptr) return true;
  int64_t trailer_at = archive_length_ - static_cast<int64_t>(kTrailerSize);
  walk_.start(first_record_, trailer_at, WalkMode::StoredBytes);
  MemberScan stored(walk_, member_reader_, kScanBlocks | kScanStoredMembers);
  bool damaged = stored.next_damaged();
  char reason[kPathBufferSize + 240];
  if (damaged)
    describe_damaged_member(stored, reason, sizeof reason);
  else if (stored.walk_damaged())
    describe_walk_damage(walk_.damage(), reason, sizeof reason);
  else if (!check.sound())
    describe_damage(check, reason, sizeof reason);
  else
    return true;
  if (damaged && stored.block_entry()) {
    // Decoded without its frame's checksum, the block's members say by
    // their own checks which of them is damaged.
    walk_.start(first_record_, trailer_at, WalkMode::ContentByMember);
    MemberScan decoded(walk_, member_reader_, kScanBlockMembers);
    if (decoded.next_damaged())
      describe_damaged_member(decoded, reason, sizeof reason);
  }
  report_damage(reason, own_path);
  return false;
}

void Installer::describe_damaged_member(const MemberScan& scan, char* out,
                                        size_t capacity) {
  velk::describe_damaged_member(walk_, scan, shown_name(walk_.at().record),
                                out, capacity);
}

void Installer::report_damage(const char* reason, const char* own_path) {
  char what[kPathBufferSize + 400];
  TextLine(what, sizeof what)
      .text("this installer is damaged (")
      .text(reason)
      .text(")");
  say_on_stderr(what, "obtain", own_path);
}

void Installer::say_on_stderr(const char* what, const char* remedy,
                              const char* own_path) {
  // Room for two paths: the installer's own and a member's long name.
  char line[kNativePathSize + kPathBufferSize + 512];
  TextLine said(line, sizeof line);
  said.text("velk-install: ")
      .text(what)
      .text(". Nothing was installed; ")
      .text(remedy)
      .text(" ")
      .text(own_path)
      .text(" again.\n");
  platform_.console.stderr_write(said.c_str(), said.length());
}

void Installer::walk_records() {
  // The chain the structure check proved: the next record is found from the
  // one before it, never from how far the reads of its data got.
  walk_.start(first_record_,
              archive_length_ - static_cast<int64_t>(kTrailerSize),
              WalkMode::Content);
  for (;;) {
    WalkStep step = walk_.next();
    if (step == WalkStep::End) return;
    if (step == WalkStep::Damaged) {
      // The check read this record a moment ago and found it sound, or
      // the block's bytes matched their check: the file changed, or the
      // medium failed. Without it the rest of the chain is unknown, so the
      // run stops here and says so.
      unreadable_record_ = walk_.damage().record;
      return;
    }
    if (step == WalkStep::Record) dispatch(walk_.at());
    if (step == WalkStep::Action) do_action();
    if (step == WalkStep::BlockStart || step == WalkStep::BlockEnd)
      show_progress(walk_.progress());
    // What a record drew reaches the screen in one write, together with
    // what the records just before it drew.
    screen_.flush_soon();
  }
}

void Installer::dispatch(const RecordAt& at) {
  const InstallRecord& record = at.record;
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
    // Records of the extensions' kinds reach here only without their
    // signature: stray records, passed over like any unknown kind.
    case RecordKind::Continued:
    case RecordKind::LongName:
    case RecordKind::Mode:
    case RecordKind::Stamp:
    case RecordKind::LinkTarget:
    case RecordKind::Link:
    case RecordKind::Description:
    case RecordKind::Notice:
    case RecordKind::StartName:
    case RecordKind::CompletionLine:
    case RecordKind::Title:
    case RecordKind::Codec:
    case RecordKind::BlockChecks:
    case RecordKind::Seal:
    case RecordKind::Expect:
    case RecordKind::RemoveDirectory:
      return;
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

const char* Installer::native_name(const InstallRecord& record) {
  const RecordExtras& x = extras();
  // A long name is UTF-8 with '/' between parts; this system may spell it
  // otherwise, or be unable to hold it.
  bool made = x.long_name != nullptr
                  ? files_.path_from_long_name(x.long_name, native_name_,
                                               sizeof native_name_)
                  : files_.path_from_payload(record.name, native_name_,
                                             sizeof native_name_);
  if (!made) native_name_[0] = 0;  // an empty name fails every call
  return native_name_;
}

const char* Installer::shown_name(const InstallRecord& record) {
  if (extras().long_name != nullptr) return extras().long_name;
  // Every byte as its glyph, control bytes too: a name never steers the
  // screen.
  size_t used = 0;
  for (const char* p = record.name; *p != 0; ++p)
    used += cp437_glyph_utf8(static_cast<unsigned char>(*p), shown_name_ + used);
  shown_name_[used] = 0;
  return shown_name_;
}

void Installer::keep_package_texts() {
  PackageTexts texts;
  for (int i = 0; i < kPackageTexts; ++i) {
    const char* text = extensions_.package_text(static_cast<TextRole>(i));
    if (text == nullptr) continue;
    TextLine(texts_[i], sizeof texts_[i]).text(text);
    texts.text[i] = texts_[i];
  }
  screen_.set_package_texts(texts);
}

void Installer::enter_destination() {
  files_.dir_close(dest_handle_);
  // A destination that cannot be opened fails the files sent there, and so
  // does one whose name this system cannot spell.
  dest_handle_ = dest_dir_[0] != 0 ? files_.dir_open(dest_dir_) : kNoDir;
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
