// An update installer's package, made from two releases of a tree: only
// what changed from the older to the newer, and the Expect records that
// keep it from running anywhere but where the older one is installed.
//
// New and changed files are written (a file whose bytes and mode stayed
// and only its time moved is stamped by a Touch), new directories made,
// files and links the newer release no longer has deleted, and the
// directories it no longer has removed when they are empty; dates and
// modes are the newer release's. Files matching a keep pattern are the
// user's: one that both releases have is never written over nor deleted
// (a changed one is carried in a KeepExisting section), one only the newer
// release has is installed where nothing of that name stands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/package.h"
#include "tools/result.h"
#include "tools/tree_scan.h"

namespace velk::pack {

// The pattern kept when none is given: the file whose presence tells an
// update from a fresh installation, the package's settings.
inline constexpr char kDefaultKeep[] = "CONFIG.DAT";

struct UpdateRequest {
  std::filesystem::path old_tree;
  std::filesystem::path new_tree;
  // Glob patterns: one with a '/' is matched against a file's path from
  // the top of the tree, one without against its name in any directory.
  std::vector<std::string> keep;
  TreeOptions options;
};

struct UpdatePlan {
  Package package;
  // What the update does, in a line for the build's output.
  std::string summary;
  // What the author should know about kept files, each a line for
  // "velk-pack: " to lead.
  std::vector<std::string> notes;
};

Result<UpdatePlan> plan_update(const UpdateRequest& request);

// Whether the file at `path` (relative, '/' between parts) matches one of
// `patterns`.
bool matches_keep(const std::vector<std::string>& patterns,
                  const std::string& path);

// The patterns that match none of `paths`, each in a warning line for
// "velk-pack: " to lead, which names `where` the files were looked for.
std::vector<std::string> unmatched_keep_warnings(
    const std::vector<std::string>& patterns,
    const std::vector<std::string>& paths, const std::string& where);

// A file an installer writes only where the user has none, and the record
// of the directory it goes in (the one that makes it).
struct KeptFile {
  const PackageEntry* directory;
  PackageEntry file;
};

// Appends the records that install `files`, in order, and leave the user's
// copy of each where one stands: the directory's record (once for files in
// a row that share it, and before KeepExisting, which an update would
// skip it after), KeepExisting, the file, Overwrite.
void append_kept_files(Package& package, const std::vector<KeptFile>& files);

}  // namespace velk::pack
