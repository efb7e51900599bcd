/*
 * Builds Execute entries from --execute command lines and rewrites a scanned tree's package for
 * build --from. Files that --keep matches are taken out of their place. They are put back, each
 * under its own Directory record and wrapped in KeepExisting and Overwrite records, just before
 * the first directory-stamping record. The commands come after everything, and each pattern that
 * matched no file gives a warning.
 */
#include "tools/tree_package.h"

#include "tools/error_list.h"
#include "tools/record_names.h"
#include "tools/tree_scan.h"
#include "tools/update_plan.h"

namespace velk::pack {
namespace {

constexpr char kExecuteOption[] = "--execute";

// Rejects overlong commands and line ends, then lets command_record_text split the text into a
// short name and a long name. "--execute" stands as the origin so messages name the option.
Result<PackageEntry> command_entry(const std::string& command) {
  // Said without the command itself, which may run to thousands of bytes.
  if (command.size() > kLongestPath)
    return Error{"the command line is " + std::to_string(command.size()) +
                 " bytes long; a command line holds at most " +
                 std::to_string(kLongestPath)};
  if (command.find_first_of("\r\n") != std::string::npos)
    return Error{"a command line holds no line end"};
  Result<RecordName> text = command_record_text(command);
  if (!text) return Error{text.error()};
  PackageEntry entry{RecordKind::Execute, std::move(text->name), {}, {}, 0,
                     kExecuteOption};
  entry.long_name = std::move(text->long_name);
  return entry;
}

}  // namespace

Status add_commands(Package& package,
                    const std::vector<std::string>& commands) {
  // Every command is tried, so one call reports all bad ones. The good ones are already appended
  // to package even when the Status is an error.
  ErrorList errors(kExecuteOption);
  for (const std::string& command : commands) {
    Result<PackageEntry> entry = command_entry(command);
    if (entry)
      package.push_back(std::move(*entry));
    else
      errors.add(kExecuteOption, entry.error());
  }
  if (!errors.empty()) return errors.error();
  return success();
}

Result<Package> add_to_tree(const Package& package,
                            const TreeAdditions& additions,
                            const std::string& tree,
                            std::vector<std::string>* warnings) {
  Package result;
  std::vector<KeptFile> kept;
  std::vector<std::string> paths;
  // Remembers the Directory record a kept file stood under, so append_kept_files can write it
  // again before that file.
  const PackageEntry* directory = nullptr;
  std::string dir;
  bool stamping = false;
  for (const PackageEntry& entry : package) {
    // The kept files go after every other file, before the directories'
    // modes and times are set.
    if (stamps_directory(entry) && !stamping) {
      // The flag makes the kept files go in exactly once. They go here, before the first stamp
      // record, or at the end when the package has no stamp record at all.
      append_kept_files(result, kept);
      stamping = true;
    }
    // Once stamping starts, later Directory records are stamps too, and they must not change dir.
    if (entry.kind == RecordKind::Directory && !stamping) {
      directory = &entry;
      dir = directory_path(entry);
    }
    if (entry.kind == RecordKind::File) {
      std::string name = utf8_of({entry.name, entry.long_name}, false);
      // Every file's path is gathered, kept or not, for the unmatched-pattern warnings. A file at
      // the top, where dir is empty, gives its bare name, e.g. "README"; one in "docs" gives
      // "docs/README".
      paths.push_back(dir.empty() ? name : dir + "/" + name);
      if (matches_keep(additions.keep, paths.back())) {
        kept.push_back({directory, entry});
        // Skipping the push keeps the file out of its first place; it reappears among the kept
        // files.
        continue;
      }
    }
    result.push_back(entry);
  }
  if (!stamping) append_kept_files(result, kept);
  // Commands go after the kept files and stamps, so they run last.
  Status commands = add_commands(result, additions.execute);
  if (!commands) return Error{commands.error()};
  *warnings = unmatched_keep_warnings(additions.keep, paths, tree);
  return result;
}

}  // namespace velk::pack
