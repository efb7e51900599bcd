#include "tools/installer_builder.h"

#include <algorithm>
#include <vector>

#include "payload/block_writer.h"
#include "payload/bytes_source.h"
#include "payload/program.h"
#include "payload/writer.h"
#include "tools/file_io.h"
#include "tools/installer_file.h"
#include "tools/progress_line.h"
#include "tools/replacing_file.h"

namespace velk::pack {
namespace {

constexpr size_t kCopyChunk = 256 * 1024;
// A member this large is tried on its own: if its first bytes do not shrink
// (an archive, a picture, random data), it is stored outside the blocks,
// which spares the slow levels the work. Smaller members go into blocks
// whatever they are, where even a tiny file takes a few bytes.
constexpr uint64_t kTriedFrom = uint64_t{1} << 20;
constexpr size_t kTrialBytes = size_t{4} << 20;
// 1980-01-01 00:00, the date of a block's own File record: the same in
// every build.
constexpr uint16_t kBlockDate = (1 << 5) | 1;

const char* const kLimit =
    "; an installer must stay below 2 GiB (2147483648 bytes)";

Error changed(const std::string& shown) {
  return Error{shown + " changed while it was packed; build again"};
}

// Writes entries' records, and a File's data, through a payload writer:
// the installer's own, or the one that a solid block's content goes
// through. When a writer refuses bytes, the Status it is given says why.
class EntryWriter {
 public:
  explicit EntryWriter(ProgressLine& progress) : progress_(progress) {}

  // Progress is counted on the pass that writes the installer, not on the
  // passes that learn what a block holds.
  void count_progress(bool counting) { counting_ = counting; }

  Status add(PayloadWriter& writer, const Status& refused,
             const PackageEntry& entry) {
    if (is_package_text(entry.kind))
      return checked(writer.package_text(entry.kind, entry.text), refused);
    if (entry.kind == RecordKind::Expect)
      return checked(writer.expectation(entry.expected->state,
                                        entry.expected->size,
                                        entry.expected->hash, entry.long_name),
                     refused);
    if (entry.kind == RecordKind::RemoveDirectory)
      return checked(writer.remove_directory(entry.long_name), refused);
    Status prefixes = checked(add_prefixes(writer, entry), refused);
    if (!prefixes) return prefixes;
    if (entry.kind == RecordKind::Link)
      return checked(writer.link(entry.long_name, entry.link_target),
                     refused);
    if (entry.kind == RecordKind::File) return add_file(writer, refused, entry);
    return checked(writer.record(make_record(entry.kind, entry.name,
                                             entry.stamp.date,
                                             entry.stamp.time)),
                   refused);
  }

  // A File stored outside the blocks, behind a Codec with its check: the
  // check is learnt first, from a pass over the file.
  Status add_checked(PayloadWriter& writer, const Status& refused,
                     const PackageEntry& entry) {
    Result<uint32_t> check = check_of(entry);
    if (!check) return Error{check.error()};
    Status prefixes = checked(add_prefixes(writer, entry), refused);
    if (!prefixes) return prefixes;
    CodecValue codec;
    codec.installed = entry.size;
    codec.check = *check;
    Status written = checked(writer.codec(codec), refused);
    if (written) written = add_file(writer, refused, entry);
    if (written && writer.member_checks().back() != *check)
      return changed(shown(entry));
    return written;
  }

  // The check of a File entry: its data, then its record.
  Result<uint32_t> check_of(const PackageEntry& entry) {
    MemberCheck check;
    Result<uint64_t> read = read_file(entry, [&](std::span<const unsigned char> bytes) {
      check.add(bytes);
      return success();
    });
    if (!read) return Error{read.error()};
    return check.finish(file_record(entry));
  }

  // Whether a File entry's first bytes shrink at a fast level of `codec`.
  Result<bool> shrinks(const PackageEntry& entry, Codec codec) {
    ShrinkTrial trial(codec);
    uint64_t tried = 0;
    Result<InputFile> source = open(entry);
    if (!source) return Error{source.error()};
    std::vector<unsigned char> buffer(kCopyChunk);
    while (tried < kTrialBytes) {
      Result<size_t> got = source->read(buffer);
      if (!got) return Error{got.error()};
      if (*got == 0) break;
      trial.add({buffer.data(), *got});
      tried += *got;
    }
    return trial.shrinks();
  }

 private:
  static Status checked(bool written, const Status& refused) {
    return written ? success() : refused;
  }

  static std::string shown(const PackageEntry& entry) {
    return entry.origin + ": \"" + entry.source.string() + "\"";
  }

  static InstallRecord file_record(const PackageEntry& entry) {
    return make_record(RecordKind::File, entry.name, entry.stamp.date,
                       entry.stamp.time, static_cast<uint32_t>(entry.size));
  }

  static Result<InputFile> open(const PackageEntry& entry) {
    return InputFile::open(entry.source, "", shown(entry));
  }

  // What the record cannot hold goes right before it.
  static bool add_prefixes(PayloadWriter& writer, const PackageEntry& entry) {
    if (!entry.long_name.empty() && entry.kind != RecordKind::Link &&
        !writer.long_name(entry.long_name))
      return false;
    if (entry.mode && !writer.permissions(*entry.mode)) return false;
    return !entry.stamp.exact || writer.exact_time(*entry.stamp.exact);
  }

  Status add_file(PayloadWriter& writer, const Status& refused,
                  const PackageEntry& entry) {
    Status header = checked(
        writer.file_header(entry.name, entry.stamp.date, entry.stamp.time,
                           static_cast<uint32_t>(entry.size)),
        refused);
    if (!header) return header;
    Result<uint64_t> copied =
        read_file(entry, [&](std::span<const unsigned char> bytes) {
          Status kept = checked(writer.data(bytes), refused);
          if (kept && counting_) progress_.advance(bytes.size());
          return kept;
        });
    if (!copied) return Error{copied.error()};
    return success();
  }

  // Hands the file's bytes to `take`; an error when the file does not hold
  // the size it had when it was checked.
  template <typename Take>
  Result<uint64_t> read_file(const PackageEntry& entry, Take take) {
    Result<InputFile> source = open(entry);
    if (!source) return Error{source.error()};
    std::vector<unsigned char> buffer(kCopyChunk);
    uint64_t copied = 0;
    for (;;) {
      Result<size_t> got = source->read(buffer);
      if (!got) return Error{got.error()};
      copied += *got;
      if (copied > entry.size) break;
      if (*got > 0) {
        Status taken = take(std::span<const unsigned char>(buffer.data(), *got));
        if (!taken) return Error{taken.error()};
      }
      if (*got < buffer.size()) break;
    }
    if (copied != entry.size)
      return Error{source->shown() + " changed while it was packed (" +
                   std::to_string(entry.size) + " bytes when checked); " +
                   "build again"};
    return copied;
  }

  ProgressLine& progress_;
  bool counting_ = true;
};

// A stretch of the package's entries, written as one solid block or as
// records of their own.
struct Segment {
  Segment(size_t from, size_t to) : begin(from), end(to) {}

  size_t begin;
  size_t end;
  bool block = false;
  BlockPlan plan;
};

// The installer file being written, with what went wrong in it.
class Output {
 public:
  Output(ReplacingFile& out, uint64_t stub_size)
      : out_(out),
        writer_([this](std::span<const unsigned char> bytes) {
                  return keep(bytes);
                },
                stub_size) {}

  PayloadWriter& writer() { return writer_; }
  const Status& refused() const { return failure_; }

 private:
  bool keep(std::span<const unsigned char> bytes) {
    // Checked as it grows: how large a compressed installer gets is known
    // only once it is written.
    if (writer_.offset() >= static_cast<uint64_t>(kMaxInstallerSize)) {
      failure_ = Error{"the installer would reach 2 GiB (" +
                       std::to_string(writer_.offset()) + " bytes)" + kLimit};
      return false;
    }
    failure_ = out_.write(bytes);
    return failure_.ok();
  }

  ReplacingFile& out_;
  Status failure_ = success();
  PayloadWriter writer_;
};

// Lays out and writes a compressed installer: solid blocks of entries,
// large members that do not shrink stored outside them with their checks,
// the Seal at the end.
class CompressedBuild {
 public:
  // `stub_extra`: how much larger the stub that decodes is.
  // `can_decode`: a stub that decodes blocks is at hand.
  CompressedBuild(const Package& package, const BuildOptions& options,
                  EntryWriter& entries, uint64_t stub_extra, bool can_decode)
      : package_(package),
        options_(options),
        entries_(entries),
        stub_extra_(stub_extra),
        can_decode_(can_decode) {}

  // Decides which entries go into blocks; true when any block does.
  Result<bool> plan() {
    size_t first = 0;
    while (first < package_.size() && stands_first(package_[first].kind))
      ++first;
    leading_end_ = first;
    Segment open(first, first);
    size_t files = 0;
    for (size_t i = first; i < package_.size(); ++i) {
      const PackageEntry& entry = package_[i];
      bool file = entry.kind == RecordKind::File;
      bool alone = false;
      if (file && entry.size >= kTriedFrom) {
        Result<bool> shrinks =
            entries_.shrinks(entry, options_.compression.codec);
        if (!shrinks) return Error{shrinks.error()};
        alone = !*shrinks;
      }
      if (alone || (file && files == kMaxBlockFiles)) {
        segments_.push_back(open);
        open = Segment(i, i);
        files = 0;
      }
      if (alone) {
        segments_.push_back(Segment(i, i + 1));
        open = Segment(i + 1, i + 1);
        continue;
      }
      open.end = i + 1;
      if (file) ++files;
    }
    segments_.push_back(open);
    std::erase_if(segments_, [](const Segment& s) { return s.begin == s.end; });
    entries_.count_progress(false);
    uint64_t saved = 0;
    for (Segment& segment : segments_) {
      if (segment.end - segment.begin == 1 &&
          package_[segment.begin].kind == RecordKind::File &&
          package_[segment.begin].size >= kTriedFrom)
        continue;  // tried on its own already
      Status planned = success();
      bool read = plan_block(options_.compression.codec,
                             content(segment, &planned), &segment.plan);
      if (!read) return Error{planned.error()};
      segment.block = segment.plan.shrinks;
      if (segment.block)
        saved += segment.plan.installed - segment.plan.trial_size;
    }
    // Blocks are worth it only when they save more than the decoder adds
    // to the stub (a fast level's saving is the least there will be).
    bool worth_it = can_decode_ && saved > stub_extra_;
    for (Segment& segment : segments_) segment.block &= worth_it;
    return worth_it;
  }

  // `program`: the check of the stub in front of the payload.
  Status write(Output& output, uint32_t program) {
    PayloadWriter& writer = output.writer();
    for (size_t i = 0; i < leading_end_; ++i) {
      Status written = entries_.add(writer, output.refused(), package_[i]);
      if (!written) return written;
    }
    uint32_t blocks = 0;
    for (const Segment& segment : segments_) {
      Status written = segment.block
                           ? write_block(output, segment, ++blocks)
                           : write_stored(output, segment);
      if (!written) return written;
    }
    if (!writer.seal(program)) return output.refused();
    return success();
  }

 private:
  // The segment's entries, written through whichever writer the block
  // writer hands it; what went wrong goes to `failure`.
  BlockContent content(const Segment& segment, Status* failure) {
    return [this, segment, failure](PayloadWriter& writer) {
      Status refused = Error{"cannot compress the package"};
      for (size_t i = segment.begin; i < segment.end; ++i) {
        *failure = entries_.add(writer, refused, package_[i]);
        if (!*failure) return false;
      }
      return true;
    };
  }

  Status write_stored(Output& output, const Segment& segment) {
    for (size_t i = segment.begin; i < segment.end; ++i) {
      const PackageEntry& entry = package_[i];
      Status written =
          entry.kind == RecordKind::File
              ? entries_.add_checked(output.writer(), output.refused(), entry)
              : entries_.add(output.writer(), output.refused(), entry);
      if (!written) return written;
    }
    return success();
  }

  Status write_block(Output& output, const Segment& segment, uint32_t number) {
    entries_.count_progress(true);
    Status failure = success();
    BlockResult result = write_planned_block(
        output.writer(), block_alias(number), kBlockDate, 0,
        options_.compression, segment.plan, content(segment, &failure));
    switch (result) {
      case BlockResult::Written:
      case BlockResult::NotSmaller:
        return success();
      case BlockResult::ContentFailed:
        return failure;
      case BlockResult::Changed:
        return changed("a file of " + package_[segment.begin].origin +
                       " and what follows it");
      case BlockResult::Unwritable:
        break;
    }
    return output.refused().ok()
               ? Error{"cannot compress the package: a temporary file "
                       "could not be written"}
               : output.refused();
  }

  // A name for the block's own record that no walker of the original
  // format could take for a member's: it writes the block there as a file.
  std::string block_alias(uint32_t number) const {
    for (uint32_t n = number;; n += 10000) {
      char alias[kNameFieldSize];
      snprintf(alias, sizeof alias, "VELK%04u.BLK", n % 10000);
      bool taken = std::any_of(
          package_.begin(), package_.end(),
          [&](const PackageEntry& e) { return e.name == alias; });
      if (!taken || n >= 100000) return alias;
    }
  }

  const Package& package_;
  const BuildOptions& options_;
  EntryWriter& entries_;
  uint64_t stub_extra_;
  bool can_decode_;
  // The package texts and Expect records, which stand before every block.
  size_t leading_end_ = 0;
  std::vector<Segment> segments_;
};

// What goes into place must be what an installer accepts: the structure,
// and every member read and checked, every block decoded. Returns what it
// holds, in list's words.
Result<std::string> require_sound(const std::filesystem::path& output,
                                  const ReplacingFile& written) {
  std::string wrong =
      output.string() + ": the packed payload does not check out";
  if (!check_installer(written.fd()).sound()) return Error{wrong};
  Result<InstallerFile> file = InstallerFile::open(written.temporary_path());
  if (!file) return Error{wrong + ": " + file.error()};
  std::vector<MemberDamage> damage = file->damage(1);
  if (!damage.empty()) return Error{wrong + ": " + damage.front().what};
  return file->describe();
}

// The check the Seal keeps of the stub, as an installer's reader takes it.
uint32_t program_check_of(std::span<const unsigned char> stub) {
  BytesSource source(stub.data(), stub.size());
  ProgramLayout layout;
  read_program_layout(source, &layout);
  std::vector<unsigned char> buffer(kCopyChunk);
  uint32_t check = 0;
  // Bytes in memory are always there to read.
  program_check(source, static_cast<uint32_t>(stub.size()), layout,
                buffer.data(), buffer.size(), &check);
  return check;
}

}  // namespace

Status check_installer_size(const Package& package, uint64_t stub_size) {
  uint64_t total = stub_size + kTrailerSize;
  if (total >= static_cast<uint64_t>(kMaxInstallerSize))
    return Error{"the stub alone is " + std::to_string(stub_size) + " bytes" +
                 kLimit};
  for (const PackageEntry& entry : package) {
    total += kRecordSize * records_of(entry) + entry.size;
    if (total >= static_cast<uint64_t>(kMaxInstallerSize))
      return Error{entry.origin + ": the installer would reach 2 GiB (" +
                   std::to_string(total) + " bytes by this record)" + kLimit};
  }
  return success();
}

Result<BuiltInstaller> build_installer(const Package& package,
                                     const Stubs& stubs,
                                     const std::filesystem::path& output,
                                     std::ostream* terminal,
                                     const BuildOptions& options) {
  Package planned = package;
  plan_record_names(planned);
  ProgressLine progress(terminal, "velk-pack: packing " + output.string(),
                        member_bytes(package));
  EntryWriter entries(progress);
  uint64_t stub_extra = stubs.decoder.size() > stubs.small.size()
                            ? stubs.decoder.size() - stubs.small.size()
                            : 0;
  CompressedBuild compressed(planned, options, entries, stub_extra,
                             !stubs.decoder.empty());
  std::span<const unsigned char> stub = stubs.small;
  if (options.store) {
    Status fits = check_installer_size(planned, stub.size());
    if (!fits) return Error{fits.error()};
  } else {
    Result<bool> blocks = compressed.plan();
    if (!blocks) return Error{blocks.error()};
    // The stub that decodes is larger: it goes only where a block is.
    if (*blocks) stub = stubs.decoder;
  }
  Result<ReplacingFile> out = ReplacingFile::create(output);
  if (!out) return Error{out.error()};
  Status written = out->write(stub);
  Output payload(*out, stub.size());
  if (options.store) {
    for (size_t i = 0; written && i < planned.size(); ++i)
      written = entries.add(payload.writer(), payload.refused(), planned[i]);
  } else if (written) {
    written = compressed.write(payload, program_check_of(stub));
  }
  if (written && !payload.writer().finish()) written = payload.refused();
  if (written) written = out->flush();
  progress.finish();
  if (!written) return Error{written.error()};
  Result<std::string> summary = require_sound(output, *out);
  if (!summary) return Error{summary.error()};
  BuiltInstaller built{check_installer(out->fd()), *summary};
  Status committed = out->commit(0755);
  if (!committed) return Error{committed.error()};
  return built;
}

}  // namespace velk::pack
