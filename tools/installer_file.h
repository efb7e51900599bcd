// An installer opened to be looked at: its structure checked first, then
// its records and member data read without trusting anything more in them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "payload/chain.h"
#include "payload/check.h"
#include "payload/record_table.h"
#include "tools/file_io.h"
#include "tools/result.h"

namespace velk::pack {

using DataSink = std::function<Status(std::span<const unsigned char>)>;

class InstallerFile {
 public:
  // Opens `path` and reads its records. A damaged file is an error that
  // names it and says precisely what is wrong.
  static Result<InstallerFile> open(const std::filesystem::path& path);

  const PayloadCheck& check() const { return check_; }
  const std::vector<RecordAt>& records() const { return records_; }
  // Hands the data behind a File record to `sink`, piece by piece.
  Status read_member(const RecordAt& at, const DataSink& sink) const;

 private:
  explicit InstallerFile(InputFile input);
  Status require_sound() const;
  Status read_records();
  Error read_failure(int64_t offset, const char* why) const;

  InputFile input_;
  PayloadCheck check_;
  std::vector<RecordAt> records_;
};

// "N records, N files, N data bytes, N stub bytes".
std::string describe_payload(const PayloadCheck& check);

// Checks the installer open as `fd`.
PayloadCheck check_installer(int fd);

}  // namespace velk::pack
