// An in-memory file system with the rules of a real one (a file needs its
// directory, a directory is not a file, opening a file to write it clears
// its read-only bit, what others planted is replaced or left as it is, never
// changed) and hooks that make a chosen call fail or stop the whole system
// as a killed process would. Every call is noted, so a test can
// assert on what the installer did as well as on the tree it left. Paths
// are kept as the installer spells them, "./" and "." folded.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace velk::test {

class MemoryFileSystem final : public FileSystem {
 public:
  struct Node {
    bool directory = false;
    std::string bytes;
    bool read_only = false;
    bool hidden = false;
    uint16_t date = 0;  // the last stamp set, 0 0 for none
    uint16_t time = 0;
    bool exact = false;  // the last stamp set was exact: `seconds`
    int64_t seconds = 0;
    int mode = -1;  // permission bits a Mode gave, -1 for none
    bool link = false;
    std::string target;  // a link's
    uint64_t identity = 0;  // changes when a file is replaced
    // What others may have planted. Anyone else's file, or one that other
    // names lead to (here only this one is kept: the others lie outside),
    // is not the running user's alone: it is replaced or left as it is,
    // never written through or changed, as POSIX does for root and Windows
    // for a file with other names.
    bool another_users = false;
    int names = 1;
    // A link as Windows sees one (FILE_ATTRIBUTE_REPARSE_POINT: a symbolic
    // link or a junction), and as POSIX sees anyone else's: never followed,
    // so a write or a Directory record replaces it, a Delete removes it,
    // and the attribute calls and RemoveDirectory leave it.
    bool reparse_point = false;
    bool special = false;   // a FIFO or a device
  };

  // The tree.
  void write(const std::string& path, const std::string& bytes);
  void make_directory(const std::string& path);
  void make_read_only(const std::string& path);
  void give_to_another_user(const std::string& path);
  // A hard link at `path` to a file outside the tree, with `bytes`.
  void link_from_outside(const std::string& path, const std::string& bytes);
  // A link at `path` to `target` (a directory when `to_directory`) that is
  // never followed (see Node).
  void plant_reparse_point(const std::string& path, const std::string& target,
                           bool to_directory);
  // The file at `path` becomes a FIFO or a device.
  void make_special(const std::string& path);
  bool exists(const std::string& path) const;
  // Every file and directory, by path.
  const std::map<std::string, Node>& tree() const { return nodes_; }
  bool is_directory(const std::string& path) const;
  const Node& node(const std::string& path) const;  // must exist
  std::string read(const std::string& path) const { return node(path).bytes; }

  // One line per call, e.g. "archive read 12574 at 1026 -> 12574",
  // "open A.TXT truncate", "write 5 -> 5", "mkdir SUB".
  std::vector<std::string> calls;
  std::vector<std::string> calls_starting(const std::string& prefix) const;

  // Reads of this file are the installer's own, noted with "archive".
  std::string archive_path = "SETUP.EXE";
  // Fault hooks. Each is asked on every call of its kind and may return a
  // result to use in place of the real one: -1 fails the call; a read or
  // write result smaller than the count moves only that many bytes.
  // `n` counts the calls of the kind from 1.
  std::function<std::optional<long>(int n, int64_t offset, size_t count)>
      fault_archive_read;
  std::function<std::optional<long>(int n, size_t count)> fault_write;
  // Asked with the path on every mode change of a file or a directory;
  // true fails it.
  std::function<bool(const std::string& path)> fault_permissions;
  // May return an errno for path_delete to fail with, as the system's
  // unlink would: ENOENT and ENOTDIR say nothing has the name.
  std::function<std::optional<int>(const std::string& path)> fault_delete;
  // Another process holds the install directory (dir_lock finds it busy),
  // or the file system offers no lock at all.
  bool locked_elsewhere = false;
  bool no_locks = false;
  // The process dies after this many calls (of any kind): from then on no
  // call has any effect, and the tree stays as the kill left it.
  long die_after_calls = -1;
  bool died() const { return dead_; }
  long calls_made() const { return calls_made_; }
  // A new process on the same tree: nothing open, alive, every count anew.
  void restart();

  bool path_from_payload(const char* name, char* out,
                         size_t capacity) override;
  bool path_from_long_name(const char* name, char* out,
                           size_t capacity) override;
  bool path_exists(const char* path) override;
  FileHandle file_open(DirHandle dir, const char* name,
                       OpenMode mode) override;
  long file_read_at(FileHandle file, int64_t offset, void* buffer,
                    size_t count) override;
  long file_write(FileHandle file, const void* buffer, size_t count) override;
  int64_t file_length(FileHandle file) override;
  int file_close(FileHandle file) override;
  int file_commit(FileHandle file) override;
  int file_set_write_time(FileHandle file, uint16_t date,
                          uint16_t time) override;
  int file_set_exact_time(FileHandle file, int64_t seconds) override;
  int file_set_permissions(FileHandle file, unsigned mode) override;
  int dir_set_exact_time(DirHandle dir, int64_t seconds) override;
  int dir_set_permissions(DirHandle dir, unsigned mode) override;
  // Follows the links the tree holds, lexically.
  int dir_depth(DirHandle dir) override;
  int link_create(DirHandle dir, const char* name, const char* target,
                  bool replace) override;
  int link_set_exact_time(DirHandle dir, const char* name,
                          int64_t seconds) override;
  int64_t path_file_size(DirHandle dir, const char* name) override;
  int path_get_attributes(DirHandle dir, const char* name) override;
  int path_set_attributes(DirHandle dir, const char* name, int bits) override;
  int path_delete(const char* path) override;
  int dir_create(const char* path) override;
  int dir_remove(const char* path) override;
  FileHandle file_open_installed(const char* path,
                                 Standing* standing) override;
  // Noted as "put PATH", apart from the members' writes.
  int file_put(const char* path, const void* bytes, size_t count) override;
  long user_file_read(const char* path, void* buffer,
                      size_t capacity) override;
  // Held by an open handle, as flock holds it: until it is closed or the
  // process restarts.
  FileHandle dir_lock(bool* busy) override;
  DirHandle dir_open(const char* path) override;
  void dir_close(DirHandle dir) override;
  int own_file_delete(const char* path, FileHandle own) override;

  int open_files() const { return static_cast<int>(open_.size()); }
  // Whether every link in the tree, followed from where it stands, stays
  // inside the tree.
  bool links_stay_inside() const;
  int open_directories() const { return static_cast<int>(dirs_.size()); }
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  struct OpenFile {
    std::string path;
    uint64_t identity;
    bool archive;
    std::string whole_name;  // a WriteWhole file's destination
    bool lock = false;       // dir_lock's
  };

  static std::string normal(const std::string& path);
  // The parts of `path` with every link on the way followed and ".." taken
  // back; nothing when it climbs out of the tree.
  std::optional<std::vector<std::string>> resolve(const std::string& path,
                                                  int hops = 0) const;
  // The directory node of `dir`; null for the install directory itself.
  Node* directory_of(DirHandle dir, std::string* path);
  bool parent_exists(const std::string& path) const;
  Node* find(const std::string& path);
  // Whether the file may be written through and changed: see Node.
  static bool is_ours(const Node& node) {
    return !node.another_users && node.names <= 1 && !node.reparse_point;
  }
  // Whether a directory on the way to the last part of `path` is a reparse
  // point: nothing is looked up through one (on Windows, where the system
  // would follow it, the platform refuses such a path).
  bool crosses_reparse_point(const std::string& path) const;
  Node* file_of(FileHandle file);
  // The path of `name` in `dir`; false for a directory never opened.
  bool join(DirHandle dir, const char* name, std::string* path) const;
  FileHandle open_handle(const std::string& key, const std::string& whole);
  // Counts the call; false once the process has died.
  bool alive();
  void note(const std::string& call) { calls.push_back(call); }

  std::map<std::string, Node> nodes_;
  std::map<intptr_t, OpenFile> open_;
  std::map<intptr_t, std::string> dirs_;
  intptr_t next_handle_ = 3;
  long calls_made_ = 0;
  bool dead_ = false;
  uint64_t next_identity_ = 1;
  int archive_reads_ = 0;
  int writes_ = 0;
  uint64_t bytes_written_ = 0;
};

// What the tree holds, by path: "<dir>", "-> TARGET" for a link, or a
// file's bytes; to tell that nothing changed.
std::map<std::string, std::string> snapshot(const MemoryFileSystem& files);

}  // namespace velk::test
