// The file services the installer needs. Paths are the system's own; a name
// from a payload (code page 437, '\' between directories) becomes one through
// path_from_payload. Every failure is reported as -1 and nothing is ever
// shown.
//
// The install directory and whatever stands in it are not trusted: other
// users or an earlier broken run may have put things there. So no call may
// block on what it finds (a FIFO, a device), and on a system with symbolic
// links a link is followed only when the running user (or the system's
// administrator) owns it. Anyone else's link is never followed: a write
// replaces the link with a file, a directory record replaces it with a
// directory, a delete removes the link itself, and the attribute calls see
// the link and not what it points to.
//
// Nor does an attribute, a mode or a time change reach anything there that
// is not the running user's alone: a file other names lead to (one of them
// may lie outside the directory) or, on a system with owners, another
// user's file. Such a file is replaced before anything of it changes, or
// left as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

// What the system hands out for an open file: a descriptor on POSIX, a
// handle elsewhere. Only the platform looks inside.
enum class FileHandle : intptr_t {};
inline constexpr FileHandle kNoFile{-1};

// A directory that later names are looked up in, opened once by dir_open:
// it stays the same directory whatever happens to the path that led to it.
enum class DirHandle : intptr_t {};
inline constexpr DirHandle kNoDir{-1};
inline constexpr DirHandle kCurrentDir{-2};

enum class OpenMode {
  Read,           // read only; the name is taken as it is
  WriteKeep,      // write only, created if missing, contents kept
  WriteTruncate,  // write only, created if missing, truncated
  // A new file under a temporary name beside the destination (see
  // partial_name_number); it takes the destination's name only through
  // file_commit, complete. A temporary left by an interrupted run is
  // removed first.
  WriteWhole,
  CreateNew,      // write only, created; fails when anything has the name
};

// A member written whole is written beside its destination under a
// temporary name until it is complete: the system's prefix (".velk-partial-",
// which no record's name can start with) and this number of the
// destination's name in decimal. It fits whatever the name's length, and it
// is the same on every run, so that a re-run finds, and removes, what an
// interrupted run left under it. Names that share a number share the
// temporary, which only ever holds an incomplete file.
template <typename Char>
uint32_t partial_name_number(const Char* name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (; *name != 0; ++name)
    hash = (hash ^ static_cast<uint32_t>(*name)) * 16777619u;
  return hash;
}

// Attribute bits as the payload's system knows them.
inline constexpr int kAttrReadOnly = 0x01;
inline constexpr int kAttrHidden = 0x02;
inline constexpr int kAttrDirectory = 0x10;

// path_file_size when something other than a file stands at the name;
// user_file_read when something other than the user's own file does.
inline constexpr int64_t kNotAFile = -2;

// path_delete when nothing had the name: the file is gone all the same.
inline constexpr int kNothingThere = 1;

// Room for any path the installer names: 4,095 bytes and the terminator.
inline constexpr size_t kNativePathSize = 4096;

// link_create when something already has the name and is to stay.
inline constexpr int kLinkKept = 1;

// What file_open_installed found at a name.
enum class Standing {
  Nothing,     // nothing has the name
  File,        // a regular file, now open
  NotAFile,    // a directory, a link, a FIFO, a device, ...
  Unreadable,  // a file that could not be opened, or a path that could not
               // be looked up
};

class FileSystem {
 public:
  // Turns a payload name or "dir\\name" path into this system's path.
  // Returns false when it does not fit `out`.
  virtual bool path_from_payload(const char* name, char* out,
                                 size_t capacity) = 0;
  // Turns a long name of an extension record (UTF-8, '/' between parts,
  // never "." or "..", already checked) into this system's path. False when
  // this system cannot hold it or it does not fit `out`.
  virtual bool path_from_long_name(const char* name, char* out,
                                   size_t capacity) = 0;
  // Whether anything at all has the name `path` in the current directory.
  // Nothing is opened: a FIFO or a link answers like a file.
  virtual bool path_exists(const char* path) = 0;
  // Opens `name` in `dir` for writing (Write modes) or reading. A name that
  // is not a regular file (a directory, a FIFO, a device) fails the call
  // without waiting on it. WriteKeep and WriteTruncate clear the read-only
  // and hidden bits of a file that is there: it is written and stays
  // writable. A file that is not the user's alone (see above) is never
  // written through: WriteTruncate replaces it by a new file, WriteKeep
  // fails, since a new file would lose its contents under this name.
  virtual FileHandle file_open(DirHandle dir, const char* name,
                               OpenMode mode) = 0;
  // Reads at `offset` without moving any position: bytes moved, fewer only
  // at the end of the file, -1 on failure.
  virtual long file_read_at(FileHandle file, int64_t offset, void* buffer,
                            size_t count) = 0;
  // Appends at the file's write position; bytes moved or -1.
  virtual long file_write(FileHandle file, const void* buffer,
                          size_t count) = 0;
  virtual int64_t file_length(FileHandle file) = 0;
  // Closes the file; a WriteWhole file is dropped, its name untouched.
  virtual int file_close(FileHandle file) = 0;
  // For a WriteWhole file: makes it lasting and gives it the destination's
  // name, then closes it. On failure the temporary is removed.
  virtual int file_commit(FileHandle file) = 0;
  // Sets the last-write stamp from packed date and time words.
  virtual int file_set_write_time(FileHandle file, uint16_t date,
                                  uint16_t time) = 0;
  // Sets the last-write time to `seconds` since 1970-01-01 UTC.
  virtual int file_set_exact_time(FileHandle file, int64_t seconds) = 0;
  // Gives a file the permission bits of a Mode record (07777 at most) the
  // way this system's archivers apply them; -1 when they cannot be.
  virtual int file_set_permissions(FileHandle file, unsigned mode) = 0;
  // The same two for the directory `dir` itself, only when it is the
  // running user's own.
  virtual int dir_set_exact_time(DirHandle dir, int64_t seconds) = 0;
  virtual int dir_set_permissions(DirHandle dir, unsigned mode) = 0;
  // How many levels below the current directory `dir` really lies,
  // whatever links led there; -1 when it lies outside it.
  virtual int dir_depth(DirHandle dir) = 0;
  // Makes `name` in `dir` a symbolic link to `target`, taken as it stands.
  // With `replace`, a file or link of that name goes first (a directory
  // never does); without it, whatever has the name stays and kLinkKept is
  // the result.
  virtual int link_create(DirHandle dir, const char* name, const char* target,
                          bool replace) = 0;
  // Sets the last-write time of the link `name` in `dir` itself: only a
  // link, and only one of the user's own.
  virtual int link_set_exact_time(DirHandle dir, const char* name,
                                  int64_t seconds) = 0;
  // Opens the regular file `path` of the current directory to read it as
  // the install directory holds it: the name itself, never what a link
  // there leads to (links on the way are followed as by every other call),
  // and nothing but a regular file, which is all an update compares: a
  // FIFO or a device is not even opened, so nothing there can hold the
  // installer. `standing` says what was found.
  virtual FileHandle file_open_installed(const char* path,
                                         Standing* standing) = 0;
  // The length of the file `name` in `dir` without opening it; -1 when
  // nothing that a write would keep is there, kNotAFile when a directory or
  // a special file is.
  virtual int64_t path_file_size(DirHandle dir, const char* name) = 0;
  // The attribute bits above of `name` in `dir`, or -1 when it does not
  // exist.
  virtual int path_get_attributes(DirHandle dir, const char* name) = 0;
  // Sets them on a file that is the user's alone (see above); -1, with
  // nothing changed, on anything else.
  virtual int path_set_attributes(DirHandle dir, const char* name,
                                  int bits) = 0;
  // Makes `path` of the current directory a new file that holds `count`
  // bytes, complete or not at all: written as a WriteWhole file is, and
  // committed. For the installer's own small files; members go through
  // file_open.
  virtual int file_put(const char* path, const void* bytes, size_t count) {
    FileHandle file = file_open(kCurrentDir, path, OpenMode::WriteWhole);
    if (file == kNoFile) return -1;
    if (file_write(file, bytes, count) != static_cast<long>(count)) {
      file_close(file);
      return -1;
    }
    return file_commit(file);
  }
  // Reads the small file `path` of the current directory as the running
  // user left it there: the name itself, never a link there, and only a
  // regular file of one name that the running user owns, opened without
  // waiting on anything. At most `capacity` bytes; -1 when nothing has the
  // name, kNotAFile when something else stands there or cannot be read.
  virtual long user_file_read(const char* path, void* buffer,
                              size_t capacity) = 0;
  // Removes one file of the current directory, read-only or not; a link is
  // removed itself. 0 when it went, kNothingThere when nothing had the
  // name (or a directory on its path is not one), -1 when it stays.
  virtual int path_delete(const char* path) = 0;
  // Creates one directory level in the current directory.
  virtual int dir_create(const char* path) = 0;
  // Removes the directory `path` of the current directory when it is empty;
  // a link there is never followed, and stays.
  virtual int dir_remove(const char* path) = 0;
  // Opens the directory `path` of the current directory, or kNoDir.
  virtual DirHandle dir_open(const char* path) = 0;
  virtual void dir_close(DirHandle dir) = 0;
  // Takes the current directory for this run: until the handle is closed
  // (file_close) or the process ends, no other run can take it. kNoFile
  // when it is not taken; `busy` then says whether another run holds it
  // (else the file system offers no such lock here).
  virtual FileHandle dir_lock(bool* busy) = 0;
  // Removes the running installer's own file, `path`, opened as `own`, once
  // the run is over. Only the very file that was opened is removed: a file
  // that has since taken its name stays.
  virtual int own_file_delete(const char* path, FileHandle own) = 0;

 protected:
  ~FileSystem() = default;
};

}  // namespace velk
