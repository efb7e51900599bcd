// An installer opened to be looked at: its structure checked first, then
// its records and member data read without trusting anything more in them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "payload/chain.h"
#include "payload/check.h"
#include "payload/extension.h"
#include "payload/record_table.h"
#include "tools/file_io.h"
#include "tools/result.h"

namespace velk::pack {

using DataSink = std::function<Status(std::span<const unsigned char>)>;

// One thing the installer carries out: a record of the original format
// with what its extensions say about it, or a Link. The package's texts
// are not items.
struct Item {
  uint32_t number = 0;  // of its first record, extensions included
  int64_t offset = 0;
  RecordAt at;          // the record carried out; a Link's last record
  bool link = false;
  std::string long_name;  // UTF-8; a Link's name
  std::optional<uint16_t> mode;
  std::optional<int64_t> seconds;
  std::string link_target;

  // The name as it means it: the long one, or the record's own as UTF-8.
  std::string shown_name() const;
};

class InstallerFile {
 public:
  // Opens `path` and reads its records. A damaged file is an error that
  // names it and says precisely what is wrong.
  static Result<InstallerFile> open(const std::filesystem::path& path);

  const PayloadCheck& check() const { return check_; }
  const std::vector<RecordAt>& records() const { return records_; }
  const std::vector<Item>& items() const { return items_; }
  // The package's text of `kind` (Description, Notice, StartName,
  // CompletionLine), or nothing.
  std::optional<std::string> package_text(RecordKind kind) const;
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
  std::vector<Item> items_;
  std::map<RecordKind, std::string> texts_;
};

// "N records, N files, N data bytes, N stub bytes".
std::string describe_payload(const PayloadCheck& check);

// Checks the installer open as `fd`.
PayloadCheck check_installer(int fd);

}  // namespace velk::pack
