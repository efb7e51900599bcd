// An output file that appears only when it is complete: the bytes go to a
// temporary file beside it, which is renamed over the output by commit().
// Until then an existing output stays as it was, and if commit() is never
// reached the temporary file is removed again, also when SIGINT, SIGTERM or
// SIGHUP ends velk-pack. Only a regular file is ever replaced: a device, a
// FIFO, a directory or a symbolic link at the output is refused.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/result.h"
#include "tools/unique_fd.h"

namespace velk::pack {

class ReplacingFile {
 public:
  static Result<ReplacingFile> create(const std::filesystem::path& output);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  // Buffered: a payload is mostly 26-byte records and small members.
  Status write(std::span<const unsigned char> bytes);
  // Hands what write() holds to the file.
  Status flush();
  // Open for reading too, so that what was written can be checked (after
  // flush()).
  int fd() const { return fd_.get(); }
  // Gives the file `mode` and puts it in place of the output.
  Status commit(mode_t mode);

 private:
  ReplacingFile(std::filesystem::path output, std::string temporary,
                UniqueFd fd, bool guarded);
  Error failure(const char* what) const;
  Status write_through(std::span<const unsigned char> bytes);
  void remove_temporary();
  // Called with the signals held, once the temporary file is gone or has
  // become the output.
  void forget_temporary();

  std::filesystem::path output_;
  std::string temporary_;  // empty once renamed or moved from
  UniqueFd fd_;
  bool guarded_;  // the signal handlers know the temporary file
  std::vector<unsigned char> pending_;
};

}  // namespace velk::pack
