/*
 * Helpers for tests on the real file system: a temporary directory removed with its contents,
 * scoped changes of the current directory and of TZ, whole-file reads and writes, a seeded byte
 * pattern, and stat-based views of files. InstallerImage keeps the installer's bytes and a
 * PayloadWriter that appends to them. finish() seals them once, and save() writes them out.
 * local_epoch uses ScopedTimeZone, so its result follows the zone it is given, not the process's
 * zone.
 */
#include "tests/support/test_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "payload/check.h"
#include "payload/bytes_source.h"

namespace velk::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place. That is why the pattern is a writable std::string, and
  // why path_ is taken from it only after the call succeeds.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories must not outlive the test.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Each entry gets owner rwx before the iterator advances, and only that advance opens a
  // directory. A read-only directory is therefore made readable before its contents are listed,
  // and remove_all can then unlink what it holds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_bytes(const std::filesystem::path& path,
                 const std::vector<unsigned char>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<unsigned char> pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  // A seed of 0 still starts at state 1. Each byte is bits 16 to 23 of the next state, so a byte
  // depends on its position, and a chunk that is moved no longer matches.
  unsigned state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

// bytes_ is declared before writer_, so the vector exists when writer_ is built over it. stub_size
// tells the writer where the stub ends.
InstallerImage::InstallerImage(size_t stub_size)
    : bytes_(stub_size, 'S'), writer_(append_to(bytes_), stub_size) {}

InstallerImage::InstallerImage(const std::vector<unsigned char>& stub)
    : bytes_(stub), writer_(append_to(bytes_), stub.size()) {}

const std::vector<unsigned char>& InstallerImage::finish() {
  // finished_ makes the trailer go on only once, however often finish() or save() are called;
  // later calls return the same bytes.
  if (!finished_) writer_.finish();
  finished_ = true;
  return bytes_;
}

void InstallerImage::save(const std::filesystem::path& path, bool executable) {
  write_bytes(path, finish());
  if (executable) chmod(path.c_str(), 0755);
}

std::string run_marker_of(const std::vector<unsigned char>& installer) {
  BytesSource source(installer);
  return std::to_string(check_payload(source).identity) + "\n";
}

long long modification_time(const std::filesystem::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_sec;
}

long long access_time(const std::filesystem::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_atim.tv_sec;
}

long long local_epoch(const char* tz, int year, int month, int day, int hour,
                      int minute, int second) {
  ScopedTimeZone zone(tz);
  struct tm local = {};
  // For example, 2011-01-02 becomes tm_year 111, tm_mon 0 and tm_mday 2. A tm_isdst of -1 lets
  // mktime work out daylight saving for the zone.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

void give_to_someone_else(const std::filesystem::path& path) {
  if (lchown(path.c_str(), kSomeoneElse, kSomeoneElse) != 0)
    throw std::runtime_error("cannot give away " + path.string());
}

std::ostream& operator<<(std::ostream& out, const FileState& state) {
  return out << "inode " << state.inode << ", mode " << std::oct << state.mode
             << std::dec << ", owner " << state.owner << ", " << state.size
             << " bytes, modified at " << state.modified_ns << " ns";
}

FileState file_state(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) throw std::runtime_error("fstat failed");
  // For example, 5 s and 20 ns give 5000000020. The LL literal keeps the product in long long.
  return {info.st_ino, info.st_mode, info.st_uid, info.st_size,
          info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // The old value is copied before setenv, which may replace the string that getenv pointed to.
  // had_previous_ tells an unset TZ apart from an empty one.
  const char* previous = getenv("TZ");
  had_previous_ = previous != nullptr;
  if (had_previous_) previous_ = previous;
  setenv("TZ", tz, 1);
  // tzset makes mktime and localtime read the new TZ; the destructor calls it again after
  // restoring the old one.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_previous_)
    setenv("TZ", previous_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace velk::test
