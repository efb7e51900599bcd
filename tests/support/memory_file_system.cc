/*
 * Simulates the installer's file system in memory: nodes_ maps each normalized path to a Node,
 * open_ maps file handles to the path and identity they opened, and dirs_ maps directory handles
 * to paths. The installer-facing calls first pass alive(), so die_after_calls can cut a run off at
 * a chosen call; restart() then drops the handles while the tree stays for the next run. Most
 * calls log a line to calls. WriteWhole opens write a temporary node that file_commit moves onto
 * the destination and file_close discards, and fault hooks can shorten or fail reads, writes,
 * deletes and permission changes.
 */
#include "tests/support/memory_file_system.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include <stdexcept>

#include "platform/packed_stamp.h"

namespace velk::test {
namespace {

// Where a WriteWhole file is written until it is complete.
const std::string kPartialPrefix = ".velk-partial-";

// Mode words for the call log, as in "open CONFIG.DAT truncate -> fail".
const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return "read";
    case OpenMode::WriteKeep:
      return "keep";
    case OpenMode::WriteTruncate:
      return "truncate";
    case OpenMode::WriteWhole:
      return "whole";
    case OpenMode::CreateNew:
      return "new";
  }
  return "?";
}

}  // namespace

// Drops empty and "." parts and joins the rest with single slashes, so "./DATA//X.DAT" becomes
// "DATA/X.DAT" and "." becomes the empty key; ".." parts are kept as they are.
std::string MemoryFileSystem::normal(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

// Takes a normalized key, and a name with no slash sits at the top, so its parent always counts as
// present.
bool MemoryFileSystem::parent_exists(const std::string& path) const {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  std::string parent = path.substr(0, slash);
  if (parent == "..") return true;  // outside the tree: taken as there
  auto it = nodes_.find(parent);
  return it != nodes_.end() && it->second.directory;
}

MemoryFileSystem::Node* MemoryFileSystem::find(const std::string& path) {
  auto it = nodes_.find(normal(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

// Rewriting the same path with write() also gives a new identity, so the handle loses its node
// then too.
MemoryFileSystem::Node* MemoryFileSystem::file_of(FileHandle file) {
  auto it = open_.find(static_cast<intptr_t>(file));
  if (it == open_.end()) return nullptr;
  Node* node = find(it->second.path);
  // A file deleted or replaced while open is gone for this handle.
  return node != nullptr && node->identity == it->second.identity ? node
                                                                    : nullptr;
}

// On an existing node only bytes and identity change, and flags such as directory or read_only
// stay, so callers that want a fresh node erase it first. The new identity detaches any handle
// open on the old node.
void MemoryFileSystem::write(const std::string& path,
                             const std::string& bytes) {
  Node& node = nodes_[normal(path)];
  node.bytes = bytes;
  node.identity = next_identity_++;
}

void MemoryFileSystem::make_directory(const std::string& path) {
  Node& node = nodes_[normal(path)];
  node.directory = true;
  node.identity = next_identity_++;
}

void MemoryFileSystem::make_read_only(const std::string& path) {
  nodes_.at(normal(path)).read_only = true;
}

void MemoryFileSystem::give_to_another_user(const std::string& path) {
  nodes_.at(normal(path)).another_users = true;
}

void MemoryFileSystem::link_from_outside(const std::string& path,
                                         const std::string& bytes) {
  write(path, bytes);
  nodes_.at(normal(path)).names = 2;
}

// Clears every earlier field first, then marks the node both a link and a reparse point, pointing
// at a directory or a file as to_directory says.
void MemoryFileSystem::plant_reparse_point(const std::string& path,
                                           const std::string& target,
                                           bool to_directory) {
  Node& node = nodes_[normal(path)];
  node = Node();
  node.link = node.reparse_point = true;
  node.directory = to_directory;
  node.target = target;
  node.identity = next_identity_++;
}

// Checks each proper prefix that ends at a slash, not the path itself: for "A/B/C", only "A" and
// "A/B".
bool MemoryFileSystem::crosses_reparse_point(const std::string& path) const {
  std::string key = normal(path);
  for (size_t end = key.find('/'); end != std::string::npos;
       end = key.find('/', end + 1)) {
    auto it = nodes_.find(key.substr(0, end));
    if (it != nodes_.end() && it->second.reparse_point) return true;
  }
  return false;
}

void MemoryFileSystem::make_special(const std::string& path) {
  nodes_.at(normal(path)).special = true;
}

// Like is_directory and node, this query for tests neither counts toward die_after_calls nor
// writes to the log.
bool MemoryFileSystem::exists(const std::string& path) const {
  return nodes_.count(normal(path)) != 0;
}

bool MemoryFileSystem::is_directory(const std::string& path) const {
  auto it = nodes_.find(normal(path));
  return it != nodes_.end() && it->second.directory;
}

const MemoryFileSystem::Node& MemoryFileSystem::node(
    const std::string& path) const {
  auto it = nodes_.find(normal(path));
  if (it == nodes_.end()) throw std::runtime_error("no file " + path);
  return it->second;
}

std::vector<std::string> MemoryFileSystem::calls_starting(
    const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls)
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  return found;
}

// Copies the terminating NUL too and turns each backslash into a slash; it fails when the name and
// its NUL do not fit, so a 5-byte name needs a capacity of 6.
bool MemoryFileSystem::path_from_payload(const char* name, char* out,
                                         size_t capacity) {
  size_t length = strlen(name);
  if (length >= capacity) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
  return true;
}

bool MemoryFileSystem::path_from_long_name(const char* name, char* out,
                                           size_t capacity) {
  size_t length = strlen(name);
  if (length >= capacity) return false;
  memcpy(out, name, length + 1);
  return true;
}

// Forgets handles, the death state and the counters but keeps every node, temporaries of
// WriteWhole opens included, so a second run starts on what the interrupted one left.
void MemoryFileSystem::restart() {
  open_.clear();
  dirs_.clear();
  dead_ = false;
  die_after_calls = -1;
  calls_made_ = 0;
  archive_reads_ = 0;
  writes_ = 0;
}

// With die_after_calls N, calls 1 to N pass, and call N+1 and every later call fail until
// restart(); 0 fails the first call and -1 never fails.
bool MemoryFileSystem::alive() {
  ++calls_made_;
  if (die_after_calls >= 0 && calls_made_ > die_after_calls) dead_ = true;
  return !dead_;
}

// kCurrentDir stands for the top of the tree; an unknown directory handle fails.
bool MemoryFileSystem::join(DirHandle dir, const char* name,
                            std::string* path) const {
  if (dir == kCurrentDir) {
    *path = normal(name);
    return true;
  }
  auto it = dirs_.find(static_cast<intptr_t>(dir));
  if (it == dirs_.end()) return false;
  *path = normal(it->second + "/" + name);
  return true;
}

bool MemoryFileSystem::path_exists(const char* path) {
  if (!alive()) return false;
  note(std::string("exists ") + normal(path));
  return find(path) != nullptr;
}

// Needs a node at key. Storing its identity lets file_of notice later replacement, the archive
// flag sends reads through fault_archive_read, and whole carries a WriteWhole's destination.
FileHandle MemoryFileSystem::open_handle(const std::string& key,
                                         const std::string& whole) {
  intptr_t handle = next_handle_++;
  open_[handle] = {key, find(key)->identity, key == normal(archive_path),
                   whole};
  return static_cast<FileHandle>(handle);
}

FileHandle MemoryFileSystem::file_open(DirHandle dir, const char* name,
                                       OpenMode mode) {
  if (!alive()) return kNoFile;
  std::string key;
  if (!join(dir, name, &key)) {
    note(std::string("open ") + name + " " + mode_name(mode) + " -> fail");
    return kNoFile;
  }
  Node* node = find(key);
  std::string whole;
  bool fails = false;
  if (mode == OpenMode::Read) {
    fails = node == nullptr || node->directory;
  } else if (mode == OpenMode::WriteWhole) {
    // Beside the destination under a name no record can give.
    size_t slash = key.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The temporary goes in the destination's directory, named from kPartialPrefix and
    // partial_name_number of the base name; the destination stays untouched until file_commit.
    std::string temporary =
        key.substr(0, base) + kPartialPrefix +
        std::to_string(partial_name_number(key.c_str() + base));
    // The top itself (empty key) and a missing parent directory fail before anything is created.
    fails = key.empty() || !parent_exists(key);
    if (!fails) {
      whole = key;
      key = temporary;
      write(key, "");
    }
  } else if (node == nullptr) {
    // A missing file is created empty if its directory exists.
    fails = key.empty() || !parent_exists(key);
    if (!fails) write(key, "");
  } else if (!is_ours(*node) && mode != OpenMode::CreateNew &&
             (node->reparse_point || mode == OpenMode::WriteTruncate)) {
    // Replaced, never written through or followed.
    nodes_.erase(key);
    // Because the node was erased just above, write() builds it with no flags left over, read_only
    // and link included, and with a new identity.
    write(key, "");
  } else {
    // Anyone else's contents are to be kept: they stay as they are.
    fails = node->directory || mode == OpenMode::CreateNew || !is_ours(*node);
    if (!fails) {
      // Written, and writable from then on.
      node->read_only = node->hidden = false;
      // Truncating empties the file; WriteKeep leaves its bytes, and file_write appends after
      // them.
      if (mode == OpenMode::WriteTruncate) node->bytes.clear();
    }
  }
  // The log names a WriteWhole's destination, not its temporary.
  note("open " + (whole.empty() ? key : whole) + " " + mode_name(mode) +
       (fails ? " -> fail" : ""));
  if (fails) return kNoFile;
  return open_handle(key, whole);
}

long MemoryFileSystem::file_read_at(FileHandle file, int64_t offset,
                                    void* buffer, size_t count) {
  if (!alive()) return -1;
  auto it = open_.find(static_cast<intptr_t>(file));
  Node* node = file_of(file);
  bool archive = it != open_.end() && it->second.archive;
  long got = -1;
  if (node != nullptr && offset >= 0) {
    size_t size = node->bytes.size();
    // An offset past the end reads 0 bytes: for a 100-byte file, a request for 64 bytes at 80
    // gives 20, and at 150 gives 0; a negative offset gives -1.
    size_t at = static_cast<size_t>(offset) < size ? static_cast<size_t>(offset)
                                                   : size;
    got = static_cast<long>(count < size - at ? count : size - at);
    // The hook sees a 1-based count of archive reads since restart and can only lower the result,
    // to a short read or to -1, which copies nothing.
    if (archive && fault_archive_read) {
      std::optional<long> forced =
          fault_archive_read(++archive_reads_, offset, count);
      if (forced && *forced < got) got = *forced;
    }
    if (got > 0) memcpy(buffer, node->bytes.data() + at, static_cast<size_t>(got));
  }
  note(std::string(archive ? "archive " : "") + "read " +
       std::to_string(count) + " at " + std::to_string(offset) + " -> " +
       std::to_string(got));
  return got;
}

// Always appends to the end of the node's bytes; fault_write sees a 1-based count of writes since
// restart and can only lower what is put.
long MemoryFileSystem::file_write(FileHandle file, const void* buffer,
                                  size_t count) {
  if (!alive()) return -1;
  Node* node = file_of(file);
  long put = node == nullptr ? -1 : static_cast<long>(count);
  if (node != nullptr && fault_write) {
    std::optional<long> forced = fault_write(++writes_, count);
    if (forced && *forced < put) put = *forced;
  }
  // Only a positive count is added, so a forced 0 or -1 leaves the file as it was.
  if (put > 0) {
    node->bytes.append(static_cast<const char*>(buffer),
                       static_cast<size_t>(put));
    bytes_written_ += static_cast<uint64_t>(put);
  }
  note("write " + std::to_string(count) + " -> " + std::to_string(put));
  return put;
}

int64_t MemoryFileSystem::file_length(FileHandle file) {
  if (!alive()) return -1;
  Node* node = file_of(file);
  return node == nullptr ? -1 : static_cast<int64_t>(node->bytes.size());
}

// Closing a WriteWhole handle without file_commit throws away its temporary and leaves the
// destination as it was; closing a dir_lock handle releases the lock.
int MemoryFileSystem::file_close(FileHandle file) {
  if (!alive()) return -1;
  auto it = open_.find(static_cast<intptr_t>(file));
  if (it == open_.end()) return -1;
  if (!it->second.whole_name.empty()) nodes_.erase(it->second.path);
  open_.erase(it);
  return 0;
}

// Only WriteWhole handles can be committed. The temporary replaces whatever node holds the
// destination name, a file or a link but not a directory; whether or not this succeeds, the
// temporary is removed and the handle closed.
int MemoryFileSystem::file_commit(FileHandle file) {
  if (!alive()) return -1;
  auto it = open_.find(static_cast<intptr_t>(file));
  if (it == open_.end() || it->second.whole_name.empty()) return -1;
  Node* node = file_of(file);
  std::string name = it->second.whole_name;
  Node* there = find(name);
  bool fails = node == nullptr || (there != nullptr && there->directory);
  note("commit " + name + (fails ? " -> fail" : ""));
  if (!fails) {
    Node moved = *node;
    nodes_.erase(it->second.path);
    nodes_[name] = moved;
  } else {
    nodes_.erase(it->second.path);
  }
  open_.erase(it);
  return fails ? -1 : 0;
}

int MemoryFileSystem::file_set_write_time(FileHandle file, uint16_t date,
                                          uint16_t time) {
  if (!alive()) return -1;
  Node* node = file_of(file);
  // A stamp that stamp_is_possible rejects leaves the old one in place.
  if (node == nullptr || !stamp_is_possible(date, time)) return -1;
  node->date = date;
  node->time = time;
  return 0;
}

int64_t MemoryFileSystem::path_file_size(DirHandle dir, const char* name) {
  if (!alive()) return -1;
  std::string key;
  Node* node = join(dir, name, &key) ? find(key) : nullptr;
  note("size " + key);
  // A link is nothing a write would keep: the write replaces it.
  if (node == nullptr || node->reparse_point) return -1;
  // A directory answers kNotAFile; any other node gives its byte count.
  return node->directory ? kNotAFile : static_cast<int64_t>(node->bytes.size());
}

int MemoryFileSystem::path_get_attributes(DirHandle dir, const char* name) {
  if (!alive()) return -1;
  std::string key;
  Node* node = join(dir, name, &key) ? find(key) : nullptr;
  if (node == nullptr) return -1;
  return (node->read_only ? kAttrReadOnly : 0) |
         (node->hidden ? kAttrHidden : 0) |
         (node->directory ? kAttrDirectory : 0);
}

int MemoryFileSystem::path_set_attributes(DirHandle dir, const char* name,
                                          int bits) {
  if (!alive()) return -1;
  std::string key;
  Node* node = join(dir, name, &key) ? find(key) : nullptr;
  note("attributes " + key + " " + std::to_string(bits));
  // Only nodes that is_ours accepts change, and only their read-only and hidden bits; the
  // directory bit in bits is ignored.
  if (node == nullptr || !is_ours(*node)) return -1;
  node->read_only = (bits & kAttrReadOnly) != 0;
  node->hidden = (bits & kAttrHidden) != 0;
  return 0;
}

int MemoryFileSystem::path_delete(const char* path) {
  if (!alive()) return -1;
  Node* node = find(path);
  // Nothing there gives kNothingThere; a real directory or a path under a reparse point fails; a
  // reparse point itself, even one to a directory, can be deleted.
  int result = node == nullptr                                  ? kNothingThere
               : (node->directory && !node->reparse_point) ||
                       crosses_reparse_point(path)
                   ? -1
                   : 0;
  // The hook is asked even when nothing is there: ENOENT or ENOTDIR becomes kNothingThere and any
  // other error -1, and the node is then kept.
  std::optional<int> error =
      fault_delete ? fault_delete(normal(path)) : std::nullopt;
  if (error)
    result = *error == ENOENT || *error == ENOTDIR ? kNothingThere : -1;
  note("delete " + normal(path) +
       (result < 0 ? " -> fail" : result == kNothingThere ? " -> gone" : ""));
  if (result == 0) nodes_.erase(normal(path));
  return result;
}

int MemoryFileSystem::dir_create(const char* path) {
  if (!alive()) return -1;
  std::string key = normal(path);
  Node* node = find(key);
  // Fails on the top, on anything already there other than a reparse point, on a missing parent,
  // and below a reparse point.
  bool fails = key.empty() || (node != nullptr && !node->reparse_point) ||
               !parent_exists(key) || crosses_reparse_point(key);
  note(std::string("mkdir ") + path + (fails ? " -> fail" : ""));
  if (fails) return -1;
  // A link where the directory belongs gives way to it.
  nodes_.erase(key);
  make_directory(key);
  return 0;
}

int MemoryFileSystem::dir_remove(const char* path) {
  if (!alive()) return -1;
  std::string key = normal(path);
  Node* node = find(key);
  // A directory counts as empty when no key starts with its path and a slash: "DATA" is held by
  // "DATA/DATA.DAT" but not by "DATA2".
  bool fails = key.empty() || node == nullptr || !node->directory ||
               node->link || crosses_reparse_point(key) ||
               std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& n) {
                 return n.first.rfind(key + "/", 0) == 0;
               });
  note("rmdir " + key + (fails ? " -> fail" : ""));
  if (fails) return -1;
  nodes_.erase(key);
  return 0;
}

FileHandle MemoryFileSystem::file_open_installed(const char* path,
                                                 Standing* standing) {
  if (!alive()) return kNoFile;
  std::string key = normal(path);
  // The reparse check comes first, so a path under one is Unreadable whether or not anything is
  // there; directories and links are NotAFile.
  Node* node = find(key);
  *standing = crosses_reparse_point(key)       ? Standing::Unreadable
              : node == nullptr                ? Standing::Nothing
              : node->directory || node->link ? Standing::NotAFile
                                              : Standing::File;
  note("open " + key + " installed" +
       (*standing == Standing::File ? "" : " -> fail"));
  if (*standing != Standing::File) return kNoFile;
  return open_handle(key, "");
}

int MemoryFileSystem::file_put(const char* path, const void* bytes,
                               size_t count) {
  if (!alive()) return -1;
  std::string key = normal(path);
  Node* node = find(key);
  bool fails = key.empty() || !parent_exists(key) ||
               (node != nullptr && node->directory);
  note("put " + key + (fails ? " -> fail" : ""));
  if (fails) return -1;
  // Any node that is not a directory, a read-only file or a link included, is erased and written
  // as a fresh file with no flags.
  nodes_.erase(key);
  write(key, std::string(static_cast<const char*>(bytes), count));
  return 0;
}

long MemoryFileSystem::user_file_read(const char* path, void* buffer,
                                      size_t capacity) {
  if (!alive()) return -1;
  Node* node = find(path);
  long got = -1;
  // Directories, links, special nodes and another user's files give kNotAFile; a file gives at
  // most capacity bytes from its start, with nothing to show it was cut short.
  if (node != nullptr && (node->directory || node->link || node->special ||
                          node->another_users)) {
    got = kNotAFile;
  } else if (node != nullptr) {
    got = static_cast<long>(std::min(capacity, node->bytes.size()));
    memcpy(buffer, node->bytes.data(), static_cast<size_t>(got));
  }
  note("read user's " + normal(path) + " -> " + std::to_string(got));
  return got;
}

FileHandle MemoryFileSystem::dir_lock(bool* busy) {
  *busy = false;
  // Busy when locked_elsewhere is set or any open handle is a lock; no_locks makes the lock fail
  // without being busy.
  if (!alive()) return kNoFile;
  *busy = locked_elsewhere ||
          std::any_of(open_.begin(), open_.end(),
                      [](const auto& open) { return open.second.lock; });
  note(std::string("lock") + (*busy ? " -> busy" : no_locks ? " -> fail" : ""));
  if (*busy || no_locks) return kNoFile;
  // The lock is an open_ entry with no path and the lock flag set, so it holds until file_close.
  intptr_t handle = next_handle_++;
  open_[handle] = {"", 0, false, "", true};
  return static_cast<FileHandle>(handle);
}

int MemoryFileSystem::file_set_exact_time(FileHandle file, int64_t seconds) {
  if (!alive()) return -1;
  Node* node = file_of(file);
  if (node == nullptr) return -1;
  node->exact = true;
  node->seconds = seconds;
  return 0;
}

int MemoryFileSystem::file_set_permissions(FileHandle file, unsigned mode) {
  if (!alive()) return -1;
  Node* node = file_of(file);
  auto it = open_.find(static_cast<intptr_t>(file));
  // For a WriteWhole handle the hook is given the destination name, not the temporary's.
  if (node == nullptr ||
      (fault_permissions && fault_permissions(it->second.whole_name.empty()
                                                  ? it->second.path
                                                  : it->second.whole_name)))
    return -1;
  node->mode = static_cast<int>(mode);
  return 0;
}

MemoryFileSystem::Node* MemoryFileSystem::directory_of(DirHandle dir,
                                                       std::string* path) {
  if (!join(dir, ".", path)) return nullptr;
  return find(*path);
}

int MemoryFileSystem::dir_set_exact_time(DirHandle dir, int64_t seconds) {
  if (!alive()) return -1;
  std::string path;
  Node* node = directory_of(dir, &path);
  note("stamp " + path + " " + std::to_string(seconds));
  if (node == nullptr || node->another_users) return -1;
  node->exact = true;
  node->seconds = seconds;
  return 0;
}

int MemoryFileSystem::dir_set_permissions(DirHandle dir, unsigned mode) {
  if (!alive()) return -1;
  std::string path;
  Node* node = directory_of(dir, &path);
  note("chmod " + path + " " + std::to_string(mode));
  if (node == nullptr || node->another_users ||
      (fault_permissions && fault_permissions(path)))
    return -1;
  node->mode = static_cast<int>(mode);
  return 0;
}

// Walks the path part by part and follows each link it meets, replacing the link's part by
// resolving its directory plus its target. ".." above the top, and a chain of links past 40 hops,
// both give nullopt. Parts with no node are kept as written. Example: with A/L a link to "../B",
// "A/L/F" becomes ["B", "F"].
std::optional<std::vector<std::string>> MemoryFileSystem::resolve(
    const std::string& path, int hops) const {
  std::vector<std::string> parts;
  auto joined = [&parts] {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "/") + p;
    return text;
  };
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
    auto it = nodes_.find(joined());
    if (it == nodes_.end() || !it->second.link) continue;
    if (hops > 40) return std::nullopt;
    parts.pop_back();
    // Because empty parts are skipped, a target that starts with "/" resolves as if it were
    // relative; links_stay_inside checks for those separately.
    std::optional<std::vector<std::string>> followed =
        resolve(joined() + "/" + it->second.target, hops + 1);
    if (!followed) return std::nullopt;
    parts = *followed;
  }
  return parts;
}

// Counts the resolved parts, so the top is 0 and a linked directory is measured where it leads.
int MemoryFileSystem::dir_depth(DirHandle dir) {
  if (!alive()) return -1;
  std::string path;
  if (!join(dir, ".", &path)) return -1;
  std::optional<std::vector<std::string>> parts = resolve(path);
  return parts ? static_cast<int>(parts->size()) : -1;
}

int MemoryFileSystem::link_create(DirHandle dir, const char* name,
                                  const char* target, bool replace) {
  if (!alive()) return -1;
  std::string key;
  if (!join(dir, name, &key)) return -1;
  Node* node = find(key);
  note("symlink " + key + " -> " + target);
  if (node != nullptr && !replace) return kLinkKept;
  // Replacing may overwrite a file, link or reparse point, never a real directory; the top and a
  // missing parent fail.
  if ((node != nullptr && node->directory && !node->reparse_point) ||
      key.empty() || !parent_exists(key))
    return -1;
  Node& made = nodes_[key];
  made = Node();
  made.link = true;
  made.target = target;
  made.identity = next_identity_++;
  return 0;
}

int MemoryFileSystem::link_set_exact_time(DirHandle dir, const char* name,
                                          int64_t seconds) {
  if (!alive()) return -1;
  std::string key;
  if (!join(dir, name, &key)) return -1;
  Node* node = find(key);
  if (node == nullptr || !node->link || node->reparse_point) return -1;
  node->exact = true;
  node->seconds = seconds;
  return 0;
}

// A check for tests: each link's target must be relative and, resolved from the link's directory,
// stay at or below the top. "A/L" pointing to "../../X" fails; pointing to "../X" it passes.
bool MemoryFileSystem::links_stay_inside() const {
  for (const auto& [path, node] : nodes_) {
    if (!node.link) continue;
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    if (!node.target.empty() && node.target[0] == '/') return false;
    if (!resolve(parent + "/" + node.target)) return false;
  }
  return true;
}

DirHandle MemoryFileSystem::dir_open(const char* path) {
  if (!alive()) return kNoDir;
  std::string key = normal(path);
  // The top always opens; any other path must be a directory that is neither a reparse point nor
  // under one. node() is reached only after is_directory has found the key.
  if (!key.empty() && (!is_directory(key) || node(key).reparse_point ||
                       crosses_reparse_point(key)))
    return kNoDir;
  intptr_t handle = next_handle_++;
  dirs_[handle] = key;
  return static_cast<DirHandle>(handle);
}

void MemoryFileSystem::dir_close(DirHandle dir) {
  if (!alive()) return;
  dirs_.erase(static_cast<intptr_t>(dir));
}

// Deletes only when the node at path is still the one the handle opened, compared by identity; the
// handle stays open.
int MemoryFileSystem::own_file_delete(const char* path, FileHandle own) {
  if (!alive()) return -1;
  auto it = open_.find(static_cast<intptr_t>(own));
  Node* node = find(path);
  bool same = it != open_.end() && node != nullptr &&
              node->identity == it->second.identity;
  note("delete own " + normal(path) + (same ? "" : " -> fail"));
  if (!same) return -1;
  nodes_.erase(normal(path));
  return 0;
}

std::map<std::string, std::string> snapshot(const MemoryFileSystem& files) {
  std::map<std::string, std::string> shown;
  // Directory is checked before link, so a reparse point to a directory shows as "<dir>".
  for (const auto& [path, node] : files.tree())
    shown[path] = node.directory ? "<dir>"
                  : node.link    ? "-> " + node.target
                                 : node.bytes;
  return shown;
}

}  // namespace velk::test
