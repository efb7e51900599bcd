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
#include "payload/source.h"
#include "tools/result.h"
#include "tools/unique_fd.h"

namespace velk::pack {

// The installer file read at chosen offsets, for the payload's reader.
class DescriptorSource final : public PayloadSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  int64_t source_length() override;
  long source_read_at(int64_t offset, void* buffer, size_t count) override;

 private:
  int fd_;
};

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
  InstallerFile(std::filesystem::path path, UniqueFd fd);
  Status require_sound() const;
  Status read_records();
  Error read_failure(int64_t offset, const char* why) const;

  std::filesystem::path path_;
  UniqueFd fd_;
  PayloadCheck check_;
  std::vector<RecordAt> records_;
};

// "N records, N files, N data bytes, N stub bytes".
std::string describe_payload(const PayloadCheck& check);

// Checks the installer open as `fd`.
PayloadCheck check_installer(int fd);

}  // namespace velk::pack
