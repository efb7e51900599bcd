#include "tools/installer_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "payload/block_source.h"
#include "payload/deflate_decoder.h"
#include "payload/member_reader.h"
#include "payload/scan.h"
#include "payload/walk.h"
#include "payload/zstd_decoder.h"
#include "tools/counted.h"
#include "tools/cp437_text.h"

namespace velk::pack {

// A walk over the installer with everything it needs: the decoders, the
// buffers, the readers of extensions. velk-pack carries every decoder.
struct InstallerFile::Reading {
  explicit Reading(int fd)
      : source(fd),
        workspace(kZstdWorkspaceSize),
        zstd(workspace.data(), workspace.size()),
        deflate_workspace(kDeflateWorkspaceSize),
        deflate(deflate_workspace.data(), deflate_workspace.size()),
        input(256 * 1024),
        scratch(256 * 1024),
        copy(256 * 1024),
        stage(256 * 1024),
        blocks(input.data(), input.size(), scratch.data(), scratch.size(),
               stage.data(), stage.size()),
        walk(source, decoders(), payload_reader, block_reader),
        member(source, copy.data(), copy.size()) {}

  Decoders decoders() {
    Decoders all;
    all.zstd = &zstd;
    all.deflate = &deflate;
    all.blocks = &blocks;
    return all;
  }

  DescriptorSource source;
  std::vector<unsigned char> workspace;
  ZstdDecoder zstd;
  std::vector<unsigned char> deflate_workspace;
  DeflateDecoder deflate;
  std::vector<unsigned char> input;
  std::vector<unsigned char> scratch;
  std::vector<unsigned char> copy;
  std::vector<unsigned char> stage;
  BlockSource blocks;
  ExtensionReader payload_reader;
  ExtensionReader block_reader;
  PayloadWalk walk;
  MemberReader member;
  // The block the walk is in, from 1; 0 outside blocks.
  uint32_t block = 0;
  // The walk stands at the record of an item being visited, its data not
  // yet read.
  bool at_unread_item = false;
};

PayloadCheck check_installer(int fd) {
  DescriptorSource source(fd);
  return check_payload(source);
}

std::string describe_payload(const PayloadCheck& check) {
  return counted(check.records, "record") + ", " +
         counted(check.files, "file") + ", " +
         counted(check.data_bytes, "data byte") + ", " +
         counted(check.first_record, "stub byte");
}

Result<InstallerFile> InstallerFile::open(const std::filesystem::path& path) {
  Result<InputFile> input = InputFile::open(path, "the installer");
  if (!input) return Error{input.error()};
  InstallerFile file(std::move(*input));
  Status readable = file.require_sound();
  if (!readable) return Error{readable.error()};
  file.sum_up();
  return file;
}

InstallerFile::InstallerFile(InputFile input)
    : input_(std::move(input)), check_(check_installer(input_.fd())) {}

InstallerFile::~InstallerFile() = default;
InstallerFile::InstallerFile(InstallerFile&&) noexcept = default;

InstallerFile::Reading& InstallerFile::reading() const {
  if (reading_ == nullptr) reading_ = std::make_unique<Reading>(input_.fd());
  return *reading_;
}

// Records that chain up but do not match their Seal can still be read: the
// checks of the members may say which of them is damaged. So can the
// records behind a program that is not the one they were built with.
Status InstallerFile::require_sound() const {
  if (check_.sound() || check_.damage == Damage::SealMismatch ||
      check_.damage == Damage::ProgramChanged)
    return success();
  return sound();
}

Status InstallerFile::sound() const {
  if (!content_damage_.empty())
    return Error{input_.shown() + ": damaged: " + content_damage_};
  if (check_.sound()) return success();
  char reason[200];
  describe_damage(check_, reason, sizeof reason);
  return Error{input_.shown() + ": damaged or not an installer: " + reason};
}

Error InstallerFile::read_failure(int64_t offset, const char* why) const {
  return Error{input_.shown() + ": read failed at offset " +
               std::to_string(offset) + ": " + why};
}

namespace {

Item item_of(const RecordAt& at, WalkStep step, const RecordExtras& extras) {
  Item item;
  item.at = at;
  bool action = step == WalkStep::Action;
  item.link = action && extras.action == RecordKind::Link;
  item.remove_directory = action && extras.action == RecordKind::RemoveDirectory;
  if (step == WalkStep::Expectation) {
    item.expected = *extras.expectation;
    // The path points into the reader's buffer, which the next record
    // overwrites: the item keeps its own copy.
    item.long_name.assign(item.expected->path, item.expected->path_length);
    item.expected->path = nullptr;
  }
  if (extras.long_name != nullptr)
    item.long_name.assign(extras.long_name, extras.long_name_length);
  if (extras.has_mode) item.mode = extras.mode;
  if (extras.has_stamp) item.seconds = extras.seconds;
  if (extras.link_target != nullptr) item.link_target = extras.link_target;
  if (extras.has_codec) item.codec = extras.codec;
  if (extras.has_check) item.check = extras.check;
  return item;
}

// Whether `at` still belongs to the package's texts at the start.
bool is_package_text_part(const RecordAt& at) {
  const RecordKindInfo* info = extension_of(at);
  return info != nullptr && (info->role == KindRole::PackageText ||
                             info->role == KindRole::Continued);
}

// Whether `at` begins, or goes on with, a value that belongs to no item: a
// block's BlockChecks or the Seal. `inside` says whether one was begun.
bool stands_alone(const RecordAt& at, bool inside) {
  const RecordKindInfo* info = extension_of(at);
  if (info == nullptr) return false;
  if (info->role == KindRole::Continued) return inside;
  return info->role == KindRole::BlockStart || info->role == KindRole::Closing;
}

std::string walk_damage(const PayloadWalk& walk) {
  char reason[kPathBufferSize + 200];
  describe_walk_damage(walk.damage(), reason, sizeof reason);
  return reason;
}

}  // namespace

std::string Item::shown_name() const {
  if (!long_name.empty()) return long_name;
  return cp437_for_display(at.record.name);
}

std::string Item::where() const {
  if (in_block != 0)
    return "record " + std::to_string(number) + " of solid block " +
           std::to_string(in_block);
  return "record " + std::to_string(number) + " at offset " +
         std::to_string(offset);
}

// The walk decodes every block, without its frame's checksum: a damaged
// member is named by its own check when it is read.
std::optional<std::string> InstallerFile::walk_items(
    const std::function<void(const Item&)>& visit) const {
  Reading& r = reading();
  r.walk.start(check_.first_record, check_.trailer_at(),
               WalkMode::ContentByMember);
  r.block = 0;
  bool in_texts = true;
  bool alone = false;
  Item next;  // where the next item starts
  for (;;) {
    WalkStep step = r.walk.next();
    if (step == WalkStep::End) return std::nullopt;
    if (step == WalkStep::Damaged) return walk_damage(r.walk);
    if (step == WalkStep::BlockEnd) continue;
    const RecordAt& at = r.walk.at();
    in_texts = in_texts && is_package_text_part(at);
    alone = stands_alone(at, alone);
    if (in_texts || alone) continue;
    if (next.number == 0) {
      next.number = at.number;
      next.offset = at.offset;
    }
    if (step == WalkStep::Part) continue;
    Item item = item_of(at, step, r.walk.extras());
    item.number = next.number;
    item.offset = next.offset;
    if (step == WalkStep::BlockStart) {
      item.block = true;
      r.block = r.walk.blocks();
    } else {
      item.in_block = r.walk.in_block() ? r.block : 0;
    }
    r.at_unread_item = true;
    visit(item);
    r.at_unread_item = false;
    next = Item();
  }
}

void InstallerFile::sum_up() {
  Reading& r = reading();
  // Whether members have checks is the Seal's to say, even when the walk
  // cannot get that far.
  check_payload(r.source, r.payload_reader, read_signed_program);
  sealed_ = r.payload_reader.seal() != nullptr;
  // What could be read is summed up: verify has more to say about it.
  std::optional<std::string> stopped = walk_items([this](const Item& item) {
    ++items_;
    if (item.block) {
      stored_in_blocks_ += item.at.record.size;
    } else if (is_kind(item.at.record, RecordKind::File)) {
      member_bytes_ += item.at.record.size;
      if (!item.link) ++files_;
    }
  });
  if (stopped) content_damage_ = *stopped;
  const ExtensionReader& payload = r.payload_reader;
  for (int i = 0; i < kPackageTexts; ++i)
    if (const char* text = payload.package_text(static_cast<TextRole>(i)))
      texts_[i] = text;
  blocks_ = r.walk.blocks();
}

Status InstallerFile::for_each_item(
    const std::function<void(const Item&)>& visit) const {
  std::optional<std::string> stopped = walk_items(visit);
  if (!stopped) return success();
  return Error{input_.shown() + ": damaged: " + *stopped};
}

std::string InstallerFile::signature() const {
  if (!check_.program.is_signed()) return "";
  return "signed: " + counted(check_.program.table_size, "signature byte");
}

std::optional<std::string> InstallerFile::package_text(TextRole role) const {
  return texts_[static_cast<int>(role)];
}

PayloadSummary InstallerFile::summary() const {
  PayloadSummary summary;
  summary.stub_bytes = check_.first_record;
  if (!sealed_) {
    summary.records = check_.records;
    summary.files = check_.files;
    summary.data_bytes = check_.data_bytes;
    return summary;
  }
  summary.files = files_;
  summary.records = items_ - blocks_;
  summary.data_bytes = member_bytes_;
  summary.blocks = blocks_;
  summary.stored_in_blocks = stored_in_blocks_;
  return summary;
}

std::string InstallerFile::describe() const {
  if (!sealed_) return describe_payload(check_);
  PayloadSummary s = summary();
  std::string compressed =
      s.blocks == 0 ? ""
                    : " (" + std::to_string(s.stored_in_blocks) +
                          " stored in " + counted(s.blocks, "solid block") +
                          ")";
  return counted(s.records, "record") + ", " + counted(s.files, "file") +
         ", " + counted(s.data_bytes, "data byte") + compressed + ", " +
         counted(s.stub_bytes, "stub byte");
}

std::optional<Target> InstallerFile::target() const {
  unsigned char start[4] = {};
  if (::pread(input_.fd(), start, sizeof start, 0) != sizeof start)
    return std::nullopt;
  if (std::memcmp(start, "\x7F" "ELF", 4) == 0) return Target::Linux;
  if (std::memcmp(start, "MZ", 2) == 0) return Target::Windows;
  return std::nullopt;
}

Status InstallerFile::read_from(PayloadSource& source, const Item& item,
                                const DataSink& sink) const {
  Reading& r = reading();
  MemberReader& reader = r.member;
  reader.start(item.at, source, item.check ? &*item.check : nullptr);
  const unsigned char* chunk = nullptr;
  while (!reader.done()) {
    int64_t offset = reader.position();
    errno = 0;
    long got = reader.next_chunk(&chunk);
    if (got <= 0) {
      int saved = errno;
      if (item.in_block != 0)
        return Error{item.where() + ": " + walk_damage(r.walk)};
      return read_failure(offset, saved != 0 ? std::strerror(saved)
                                             : "the file ended early");
    }
    Status kept = sink({chunk, static_cast<size_t>(got)});
    if (!kept) return kept;
  }
  if (reader.mismatched())
    return Error{"its bytes do not match their check: the installer is "
                 "damaged"};
  return success();
}

Status InstallerFile::read_member(const Item& item,
                                  const DataSink& sink) const {
  Reading& r = reading();
  if (item.in_block == 0) return read_from(r.source, item, sink);
  if (r.at_unread_item && r.walk.in_block() && r.block == item.in_block &&
      r.walk.at().offset == item.at.offset) {
    r.at_unread_item = false;
    return read_from(r.walk.source(), item, sink);
  }
  // The walk goes on from where the last member was read; a member behind
  // it, or in another block, takes a walk from the start.
  bool behind = !r.walk.in_block() || r.block != item.in_block ||
                r.walk.at().offset >= item.at.offset;
  if (behind) {
    r.walk.start(check_.first_record, check_.trailer_at(),
                 WalkMode::ContentByMember);
    r.block = 0;
  }
  for (;;) {
    WalkStep step = r.walk.next();
    if (step == WalkStep::Damaged)
      return Error{"damaged: " + walk_damage(r.walk)};
    if (step == WalkStep::End)
      return read_failure(item.offset, "the file changed after it was checked");
    if (step == WalkStep::BlockStart) r.block = r.walk.blocks();
    if (step == WalkStep::Record && r.walk.in_block() &&
        r.block == item.in_block && r.walk.at().offset == item.at.offset)
      return read_from(r.walk.source(), item, sink);
  }
}

namespace {

// Scans the members with `scan`, adding a line for each damaged one and one
// where the walk stopped; false when the walk stopped.
bool scan_members(MemberScan& scan, const PayloadWalk& walk, size_t limit,
                  std::vector<MemberDamage>* found) {
  while (found->size() < limit && scan.next_damaged()) {
    std::string name = walk.in_block() || !scan.block_entry()
                           ? cp437_for_display(walk.at().record.name)
                           : cp437_for_display(walk.at().record.name);
    const RecordExtras& x = walk.extras();
    if (x.long_name != nullptr)
      name = text_for_display(std::string(x.long_name, x.long_name_length));
    char line[kPathBufferSize * 3 + 200];
    describe_damaged_member(walk, scan, name.c_str(), line, sizeof line);
    found->push_back({line});
  }
  if (!scan.walk_damaged()) return true;
  found->push_back({walk_damage(walk)});
  return false;
}

}  // namespace

Result<std::vector<MemberDamage>> InstallerFile::damaged_members(
    size_t limit) const {
  std::vector<MemberDamage> found;
  if (!sealed_) return found;
  Reading& r = reading();
  // First the stored bytes, the installer's own check before it writes.
  r.walk.start(check_.first_record, check_.trailer_at(),
               WalkMode::StoredBytes);
  MemberScan stored(r.walk, r.member, kScanBlocks | kScanStoredMembers);
  if (!scan_members(stored, r.walk, limit, &found)) return found;
  if (blocks_ == 0) return found;
  // Then every block's content: a block whose stored bytes are damaged
  // names its damaged members here, which say more than the block's line.
  std::vector<MemberDamage> inside;
  r.walk.start(check_.first_record, check_.trailer_at(),
               WalkMode::ContentByMember);
  r.block = 0;
  MemberScan decoded(r.walk, r.member, kScanBlockMembers);
  scan_members(decoded, r.walk, limit, &inside);
  found.insert(found.end(), inside.begin(), inside.end());
  if (found.empty()) {
    std::string frames = frame_damage();
    if (!frames.empty()) found.push_back({frames});
  }
  return found;
}

// The installer compares each block's frame with the frame's own checksum
// as it decodes: a frame whose members all match their checks but not that
// checksum (one miscompressed, or made so) still ends its run incomplete,
// so verify must not call it sound.
std::string InstallerFile::frame_damage() const {
  Reading& r = reading();
  r.walk.start(check_.first_record, check_.trailer_at(), WalkMode::Content);
  r.block = 0;
  for (;;) {
    WalkStep step = r.walk.next();
    if (step == WalkStep::End) return "";
    if (step == WalkStep::Damaged) return walk_damage(r.walk);
  }
}

Status InstallerFile::undamaged(size_t limit) const {
  std::vector<MemberDamage> found = damage(limit);
  if (found.empty()) return success();
  std::string lines = input_.shown() + ": damaged:";
  for (const MemberDamage& d : found) lines += "\n  " + d.what;
  return Error{lines};
}

std::vector<MemberDamage> InstallerFile::damage(size_t limit) const {
  std::vector<MemberDamage> lines;
  // A changed program comes first: the members may be sound.
  char reason[200];
  describe_damage(check_, reason, sizeof reason);
  if (check_.damage == Damage::ProgramChanged) lines.push_back({reason});
  Result<std::vector<MemberDamage>> found = damaged_members(limit);
  if (found) lines.insert(lines.end(), found->begin(), found->end());
  else lines.push_back({found.error()});
  // Where the walk stopped, or records that do not match the Seal, when no
  // member names the damage.
  if (lines.empty() && !content_damage_.empty())
    lines.push_back({content_damage_});
  if (lines.empty() && !check_.sound()) lines.push_back({reason});
  return lines;
}

}  // namespace velk::pack
