#include "tools/replacing_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/posix_file_system.h"

namespace velk::pack {
namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

Result<ReplacingFile> ReplacingFile::create(
    const std::filesystem::path& output) {
  // Beside the output, so that the rename stays on one file system.
  std::filesystem::path folder = output.parent_path();
  std::string pattern =
      (folder / ("." + output.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return Error{"cannot create a file beside " + output.string() + ": " +
                 std::strerror(errno)};
  return ReplacingFile(output, pattern, UniqueFd(fd));
}

ReplacingFile::ReplacingFile(std::filesystem::path output,
                             std::filesystem::path temporary, UniqueFd fd)
    : output_(std::move(output)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : output_(std::move(other.output_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      pending_(std::move(other.pending_)) {}

ReplacingFile::~ReplacingFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Error ReplacingFile::failure(const char* what) const {
  return Error{std::string("cannot ") + what + " " + output_.string() + ": " +
               std::strerror(errno)};
}

Status ReplacingFile::write_through(std::span<const unsigned char> bytes) {
  PosixFileSystem files;
  if (files.file_write(static_cast<FileHandle>(fd_.get()), bytes.data(), bytes.size()) !=
      static_cast<long>(bytes.size()))
    return failure("write");
  return success();
}

Status ReplacingFile::write(std::span<const unsigned char> bytes) {
  if (pending_.size() + bytes.size() > kBufferSize) {
    Status flushed = flush();
    if (!flushed) return flushed;
  }
  if (bytes.size() >= kBufferSize) return write_through(bytes);
  if (pending_.capacity() < kBufferSize) pending_.reserve(kBufferSize);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return success();
}

Status ReplacingFile::flush() {
  if (pending_.empty()) return success();
  Status written = write_through(pending_);
  pending_.clear();
  return written;
}

Status ReplacingFile::commit(mode_t mode) {
  Status flushed = flush();
  if (!flushed) return flushed;
  if (::fchmod(fd_.get(), mode) != 0) return failure("set the mode of");
  // A full disk may only show when the data is flushed.
  if (::fsync(fd_.get()) != 0) return failure("write");
  if (::close(fd_.release()) != 0) return failure("write");
  if (::rename(temporary_.c_str(), output_.c_str()) != 0)
    return failure("create");
  temporary_.clear();
  return success();
}

}  // namespace velk::pack
