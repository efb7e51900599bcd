// An installer opened to be looked at: its structure checked first, then
// its records and member data read without trusting anything more in them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "payload/chain.h"
#include "payload/check.h"
#include "payload/codec.h"
#include "payload/extension.h"
#include "payload/record_table.h"
#include "tools/file_io.h"
#include "tools/result.h"
#include "tools/target.h"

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
  // A solid block's own File record, not a member: its Codec says how its
  // content is kept.
  bool block = false;
  // The solid block a record stands in (from 1), 0 outside blocks; in one,
  // `number` and `offset` are those of its content.
  uint32_t in_block = 0;
  // A RemoveDirectory: `long_name` is its path.
  bool remove_directory = false;
  // An update's Expect: what must stand at `long_name` before it runs.
  std::optional<ExpectationValue> expected;
  // A File's Codec, outside blocks.
  std::optional<CodecValue> codec;
  // The check a File's record and data must match.
  std::optional<uint32_t> check;

  // The name as it means it: the long one, or the record's own as UTF-8.
  std::string shown_name() const;
  // "record N at offset N" or "record N of solid block N", for messages.
  std::string where() const;
};

// Enough damaged members named to act on; a block damaged early names few
// more.
inline constexpr size_t kDamageNamedAtMost = 20;

// A member that cannot be read, or does not match its check; or a place
// where the walk could go no further.
struct MemberDamage {
  std::string what;  // a line that names it and says what is wrong
};

// Nothing is kept of the records themselves: an installer of any number of
// records is looked at in the same memory, walking them again for each
// look.

// What an installer holds, counted.
struct PayloadSummary {
  uint64_t records = 0;  // of the chain; in a sealed one, what is carried out
  uint64_t files = 0;
  uint64_t data_bytes = 0;  // what the members install
  uint32_t blocks = 0;
  uint64_t stored_in_blocks = 0;  // the compressed bytes of the blocks
  uint64_t stub_bytes = 0;
};

class InstallerFile {
 public:
  // Opens `path` and walks its records once, for what they sum up to. A
  // damaged file is an error that names it and says precisely what is
  // wrong.
  static Result<InstallerFile> open(const std::filesystem::path& path);

  const PayloadCheck& check() const { return check_; }
  // Walks the records and hands each item to `visit`, in order; an error
  // when the walk cannot go on. While it visits an item, read_member()
  // reads that item's data where the walk stands.
  Status for_each_item(const std::function<void(const Item&)>& visit) const;
  // The package's text of `role`, or nothing.
  std::optional<std::string> package_text(TextRole role) const;
  // Hands the data behind a File item to `sink`, piece by piece, and then
  // compares it with its check. Members of a block are read by decoding it,
  // which is quick when they are read in order.
  Status read_member(const Item& item, const DataSink& sink) const;

  // Whether the payload ends with a Seal: every member has a check.
  bool sealed() const { return sealed_; }
  uint32_t blocks() const { return blocks_; }
  PayloadSummary summary() const;
  // "N records, N files, N data bytes, N stub bytes", and what compression
  // made of the data.
  std::string describe() const;
  // "signed: N signature bytes" for a signed Windows installer, else "".
  // The signature itself is the system's to judge.
  std::string signature() const;
  // The system the stub in front runs on, by its executable format; nothing
  // for a stub of no format velk-pack builds for.
  std::optional<Target> target() const;

  // An error that names the damage when the records do not chain up, do
  // not match their Seal, or cannot all be read out of their blocks
  // (open() lets these pass, so that the members' checks can say more).
  Status sound() const;

  // Reads every member and compares it with its check: first the stored
  // bytes, then the content of every block, so that a damaged block names
  // its damaged members. At most `limit` are named. When every member
  // matches, the frames are compared with their own checksums.
  Result<std::vector<MemberDamage>> damaged_members(size_t limit) const;
  // What verify says: the damaged members, else the records' damage.
  std::vector<MemberDamage> damage(size_t limit) const;
  // An error that names the damage, as verify says it, when there is any:
  // what verify and extract find before they go on.
  Status undamaged(size_t limit) const;

  ~InstallerFile();
  InstallerFile(InstallerFile&&) noexcept;

 private:
  struct Reading;

  explicit InstallerFile(InputFile input);
  Status require_sound() const;
  // The walk over the items; where it stopped, when it could not go on.
  std::optional<std::string> walk_items(
      const std::function<void(const Item&)>& visit) const;
  void sum_up();
  Error read_failure(int64_t offset, const char* why) const;
  Status read_from(PayloadSource& source, const Item& item,
                   const DataSink& sink) const;
  Reading& reading() const;
  // Where a block's frame does not match its own checksum; "" when none.
  std::string frame_damage() const;

  InputFile input_;
  PayloadCheck check_;
  std::optional<std::string> texts_[kPackageTexts];
  bool sealed_ = false;
  uint32_t blocks_ = 0;
  // Where the walk over the records stopped, when it could not go on.
  std::string content_damage_;
  uint64_t items_ = 0;
  uint64_t files_ = 0;
  uint64_t member_bytes_ = 0;
  uint64_t stored_in_blocks_ = 0;
  // A walk kept between reads of members in blocks.
  mutable std::unique_ptr<Reading> reading_;
};

// "N records, N files, N data bytes, N stub bytes".
std::string describe_payload(const PayloadCheck& check);

// Checks the installer open as `fd`.
PayloadCheck check_installer(int fd);

}  // namespace velk::pack
