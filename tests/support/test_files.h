// Temporary directories, whole-file helpers and installer files for tests
// that run on the real file system.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "payload/writer.h"

namespace velk::test {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the current directory for the object's lifetime.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();

 private:
  std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
void write_bytes(const std::filesystem::path& path,
                 const std::vector<unsigned char>& bytes);
std::vector<unsigned char> bytes_of(const std::string& text);
// `size` bytes of a pattern that shows a shifted or dropped chunk.
std::vector<unsigned char> pattern(size_t size, unsigned seed = 1);

// An installer being built in memory: a stand-in stub of `stub_size` bytes
// (or a real stub's bytes), then whatever the writer is told.
class InstallerImage {
 public:
  explicit InstallerImage(size_t stub_size = 1000);
  explicit InstallerImage(const std::vector<unsigned char>& stub);

  PayloadWriter& writer() { return writer_; }
  // The trailer goes on; the bytes are the whole installer file.
  const std::vector<unsigned char>& finish();
  void save(const std::filesystem::path& path, bool executable = false);

 private:
  std::vector<unsigned char> bytes_;
  PayloadWriter writer_;
  bool finished_ = false;
};

// What the run marker of the installer `installer` (its whole file) holds:
// the XXH64 of its records in decimal, and a line end.
std::string run_marker_of(const std::vector<unsigned char>& installer);

// Last-write time of `path` in seconds since the epoch.
long long modification_time(const std::filesystem::path& path);
long long access_time(const std::filesystem::path& path);
// Seconds since the epoch for a local wall-clock time in the zone `tz`.
long long local_epoch(const char* tz, int year, int month, int day, int hour,
                      int minute, int second);

// A user with no account here, to own what others planted: only root can
// give files away.
inline constexpr uid_t kSomeoneElse = 54321;
// Gives `path` itself (a link, not what it leads to) to kSomeoneElse.
void give_to_someone_else(const std::filesystem::path& path);

// What can be seen of a file from outside: any mode, owner or time change,
// and any write, shows. (Its names are not its own: a name replaced leaves
// it with one less.)
struct FileState {
  ino_t inode;
  mode_t mode;
  uid_t owner;
  off_t size;
  long long modified_ns;
  bool operator==(const FileState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FileState& state);
// Of the file `fd` is open on (O_PATH will do).
FileState file_state(int fd);

// Sets TZ for the object's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();

 private:
  std::string previous_;
  bool had_previous_;
};

}  // namespace velk::test
