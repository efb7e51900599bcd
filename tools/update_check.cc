/*
 * Replays records as both a fresh installation and an update would carry them out. It tracks the
 * KeepExisting mode and two current directories, which part when an update skips a Directory
 * record. update_warnings groups the File and Touch records that land elsewhere under the skipped
 * Directory record behind them, and turns each such group into two message lines.
 */
#include "tools/update_check.h"

#include "tools/cp437_text.h"

namespace velk::pack {

UpdateWalk::Step UpdateWalk::next(uint16_t kind, std::string_view name) {
  Step step;
  switch (static_cast<RecordKind>(kind)) {
    case RecordKind::Overwrite:
      keeping_ = false;
      break;
    case RecordKind::KeepExisting:
      keeping_ = true;
      break;
    case RecordKind::Directory:
      // A fresh installation always enters the directory; an update enters it only outside
      // KeepExisting.
      fresh_directory_ = name;
      step.skipped = keeping_;
      if (!keeping_) update_directory_ = name;
      break;
    case RecordKind::File:
    case RecordKind::Touch:
      step.skipped = keeping_;
      // Example: KeepExisting, Directory "CFG", Overwrite, File "A". Fresh goes to "CFG" while
      // update stays at ".", so A gets moved_to ".". A skipped file is never marked as moved.
      if (!keeping_ && update_directory_ != fresh_directory_)
        step.moved_to = update_directory_;
      break;
    default:  // Execute and Delete work from the install directory
      break;
  }
  return step;
}

std::string shown_directory(std::string_view record_name) {
  if (record_name == ".") return "the install directory";
  return cp437_for_display(record_name);
}

namespace {

constexpr size_t kNamedFiles = 3;

// "pkg.vpk:7" -> "7".
std::string_view line_of(std::string_view origin) {
  // With no ':' rfind gives npos, and npos + 1 wraps to 0, so the whole origin comes back.
  return origin.substr(origin.rfind(':') + 1);
}

// A skipped Directory record and the files that an update puts elsewhere
// because of it.
struct Trap {
  const PackageEntry* directory;
  std::string update_directory;
  std::vector<const PackageEntry*> files;
};

// The warning's two lines.
std::vector<std::string> describe(const Trap& trap) {
  std::string files;
  for (size_t i = 0; i < trap.files.size() && i < kNamedFiles; ++i)
    files += std::string(i == 0 ? "" : ", ") +
             cp437_for_display(trap.files[i]->name) + " (line " +
             std::string(line_of(trap.files[i]->origin)) + ")";
  if (trap.files.size() > kNamedFiles)
    files +=
        " and " + std::to_string(trap.files.size() - kNamedFiles) + " more";
  std::string directory = cp437_for_display(trap.directory->name);
  const std::string& origin = trap.directory->origin;
  return {origin + ": warning: Directory " + directory +
              " stands in a KeepExisting section, which an update "
              "(CONFIG.DAT present) skips: there " +
              files + " land" + (trap.files.size() == 1 ? "s" : "") + " in " +
              shown_directory(trap.update_directory) + ", not in " + directory,
          origin + ": to have them in " + directory +
              " in an update too, put this Directory record before "
              "KeepExisting"};
}

}  // namespace

std::vector<std::string> update_warnings(const Package& package) {
  std::vector<Trap> traps;
  UpdateWalk walk;
  for (const PackageEntry& entry : package) {
    UpdateWalk::Step step =
        walk.next(static_cast<uint16_t>(entry.kind), entry.name);
    // Each skipped Directory opens a Trap, even one no moved file follows; empty traps are dropped
    // when the lines are built.
    if (entry.kind == RecordKind::Directory && step.skipped)
      traps.push_back({&entry, {}, {}});
    if (step.moved_to) {
      // The two directories only part at a skipped Directory record, and a later non-skipped one
      // joins them again. A moved file therefore always has a Trap behind it, the last one opened.
      traps.back().update_directory = *step.moved_to;
      traps.back().files.push_back(&entry);
    }
  }
  std::vector<std::string> lines;
  for (const Trap& trap : traps)
    if (!trap.files.empty())
      for (std::string& line : describe(trap)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace velk::pack
