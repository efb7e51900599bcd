// The check an update makes before it changes anything. An update holds
// only what changed between two releases, so it is right only where the
// older one is installed: each file its Expect records name must stand as
// that release installed it (or, for a file the update adds that the
// user's could be, not stand at all). A directory where one does not is a
// fresh one, another release's, or one where the user changed a file the
// update would write over or delete; the run is refused there, naming the
// file, before the screen is drawn.
#include "installer/installer.h"
#include "payload/xxhash64.h"
#include "platform/text_line.h"

namespace velk {

bool Installer::directory_is_expected(const char* own_path) {
  // The structure check counted them: an installer that is no update
  // reads nothing more.
  if (expectations_ == 0) return true;
  walk_.start(first_record_,
              archive_length_ - static_cast<int64_t>(kTrailerSize),
              WalkMode::StoredBytes);
  Finding first = Finding::Holds;
  char first_path[kPathBufferSize] = {};
  // Files the update expects, and how many of them stand here at all.
  uint32_t expected_files = 0;
  uint32_t present = 0;
  uint32_t unexpected = 0;
  // The Expect records stand before every record that is carried out.
  for (;;) {
    WalkStep step = walk_.next();
    if (step == WalkStep::Part) continue;
    if (step != WalkStep::Expectation) break;
    const ExpectationValue& expected = *walk_.extras().expectation;
    Finding found = find_expected(expected);
    if (expected.state != Expected::Absent) {
      ++expected_files;
      if (found != Finding::Missing) ++present;
    }
    if (found == Finding::Holds) continue;
    if (unexpected++ > 0) continue;
    first = found;
    TextLine(first_path, sizeof first_path).text(expected.path);
  }
  if (first == Finding::Holds) return true;
  report_unexpected(first, first_path, expected_files > 0 && present == 0,
                    unexpected - 1, own_path);
  return false;
}

Installer::Finding Installer::find_expected(const ExpectationValue& expected) {
  // A run that takes an interrupted one up finds what that run left: the
  // files it writes over or deletes may stand half done. That run compared
  // them before it began; the files it leaves alone must still be right.
  if (resuming_ && expected.state != Expected::Kept) return Finding::Holds;
  // A name this system cannot hold was never installed here.
  if (!files_.path_from_long_name(expected.path, native_name_,
                                  sizeof native_name_))
    return expected.state == Expected::Absent ? Finding::Holds
                                              : Finding::Missing;
  Standing standing = Standing::Nothing;
  FileHandle file = files_.file_open_installed(native_name_, &standing);
  if (expected.state == Expected::Absent) {
    if (file != kNoFile) files_.file_close(file);
    return standing == Standing::Nothing ? Finding::Holds : Finding::InTheWay;
  }
  switch (standing) {
    case Standing::Nothing:
      return Finding::Missing;
    case Standing::NotAFile:
      return Finding::NotAFile;
    case Standing::Unreadable:
      return Finding::Unreadable;
    case Standing::File:
      break;
  }
  bool same = file_matches(file, expected);
  files_.file_close(file);
  return same ? Finding::Holds : Finding::Changed;
}

bool Installer::file_matches(FileHandle file,
                             const ExpectationValue& expected) {
  int64_t length = files_.file_length(file);
  if (length < 0 || static_cast<uint64_t>(length) != expected.size)
    return false;
  // Read to its end, through the transfer buffer: a file that grows while
  // it is read stops the reading one chunk past its expected size.
  Xxh64 hash;
  uint64_t read = 0;
  for (;;) {
    long got = files_.file_read_at(file, static_cast<int64_t>(read),
                                   copy_buffer_, kChunkSize);
    if (got < 0) return false;
    if (got == 0) break;
    hash.update(copy_buffer_, static_cast<size_t>(got));
    read += static_cast<uint64_t>(got);
    if (read > expected.size) return false;
  }
  return read == expected.size && hash.digest() == expected.hash;
}

void Installer::report_unexpected(Finding found, const char* path,
                                  bool none_here, uint32_t others,
                                  const char* own_path) {
  // What stands at the path, and what to do about it.
  const char* what = "it was changed (or another release is installed here)";
  const char* remedy =
      "keep a copy of your changes and put that release's file back";
  switch (found) {
    case Finding::Missing:
      what = "it is missing";
      remedy = "put it back";
      break;
    case Finding::NotAFile:
      what = "a directory, a link or a special file stands in its place";
      remedy = "put that release's file back";
      break;
    case Finding::Unreadable:
      what = "it cannot be read";
      remedy = "make it readable";
      break;
    case Finding::InTheWay:
      what = "something of that name stands there";
      remedy = "move it away";
      break;
    case Finding::Holds:
    case Finding::Changed:
      break;
  }
  char line[kNativePathSize + 2 * kPathBufferSize + 512];
  TextLine text(line, sizeof line);
  text.text("velk-install: ")
      .text(own_path)
      .text(" updates an installed release and expects ")
      .text(path)
      .text(found == Finding::InTheWay ? " to be free"
                                       : " as that release installed it")
      .text(", but ")
      .text(what);
  if (none_here)
    text.text(", as is every file it expects: this directory holds no "
              "installation of it. Nothing was changed; run it where that "
              "release is installed");
  else if (others > 0)
    text.text(", and ")
        .number(others)
        .text(others == 1 ? " more file is" : " more files are")
        .text(" not as it expects either. Nothing was changed; ")
        .text(remedy);
  else
    text.text(". Nothing was changed; ").text(remedy);
  text.text(", or install the new release with its full installer.\n");
  platform_.console.stderr_write(text.c_str(), text.length());
}

}  // namespace velk
