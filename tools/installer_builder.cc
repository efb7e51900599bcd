#include "tools/installer_builder.h"

#include <vector>

#include "payload/writer.h"
#include "tools/file_io.h"
#include "tools/installer_file.h"
#include "tools/progress_line.h"
#include "tools/replacing_file.h"

namespace velk::pack {
namespace {

constexpr size_t kCopyChunk = 256 * 1024;

// Feeds one installer file through the payload writer.
class Packer {
 public:
  Packer(ReplacingFile& out, uint64_t stub_size, ProgressLine& progress)
      : out_(out),
        progress_(progress),
        writer_(
            [this](std::span<const unsigned char> bytes) {
              return keep(bytes);
            },
            stub_size) {}

  Status add(const PackageEntry& entry) {
    if (entry.kind == RecordKind::File) return add_file(entry);
    return checked(writer_.record(make_record(
        entry.kind, entry.name, entry.stamp.date, entry.stamp.time)));
  }

  Status finish() { return checked(writer_.finish()); }

 private:
  bool keep(std::span<const unsigned char> bytes) {
    failure_ = out_.write(bytes);
    return failure_.ok();
  }

  Status checked(bool written) { return written ? success() : failure_; }

  Status add_file(const PackageEntry& entry) {
    Result<InputFile> source = InputFile::open(
        entry.source, "",
        entry.origin + ": \"" + entry.source.string() + "\"");
    if (!source) return Error{source.error()};
    Status header = checked(
        writer_.file_header(entry.name, entry.stamp.date, entry.stamp.time,
                            static_cast<uint32_t>(entry.size)));
    if (!header) return header;
    Result<uint64_t> copied = copy_data(*source, entry.size);
    if (!copied) return Error{copied.error()};
    if (*copied != entry.size)
      return Error{source->shown() + " changed while it was packed (" +
                   std::to_string(entry.size) + " bytes when checked); " +
                   "build again"};
    return success();
  }

  // Copies `source` to its end; returns the bytes read, which differ from
  // `expected` only when the file changed after it was checked.
  Result<uint64_t> copy_data(InputFile& source, uint64_t expected) {
    std::vector<unsigned char> buffer(kCopyChunk);
    uint64_t copied = 0;
    while (true) {
      Result<size_t> got = source.read(buffer);
      if (!got) return Error{got.error()};
      if (*got == 0) return copied;
      copied += *got;
      if (copied > expected) return copied;
      Status written = checked(writer_.data({buffer.data(), *got}));
      if (!written) return Error{written.error()};
      progress_.advance(*got);
      if (*got < buffer.size()) return copied;
    }
  }

  ReplacingFile& out_;
  ProgressLine& progress_;
  Status failure_ = success();
  PayloadWriter writer_;
};

}  // namespace

Status check_installer_size(const Package& package, uint64_t stub_size) {
  uint64_t total = stub_size + kTrailerSize;
  const char* limit = "; an installer must stay below 2 GiB (2147483648 bytes)";
  if (total >= static_cast<uint64_t>(kMaxInstallerSize))
    return Error{"the stub alone is " + std::to_string(stub_size) + " bytes" +
                 limit};
  for (const PackageEntry& entry : package) {
    total += kRecordSize + entry.size;
    if (total >= static_cast<uint64_t>(kMaxInstallerSize))
      return Error{entry.origin + ": the installer would reach 2 GiB (" +
                   std::to_string(total) + " bytes by this record)" + limit};
  }
  return success();
}

Result<PayloadCheck> build_installer(const Package& package,
                                     std::span<const unsigned char> stub,
                                     const std::filesystem::path& output,
                                     std::ostream* terminal) {
  Status fits = check_installer_size(package, stub.size());
  if (!fits) return Error{fits.error()};
  Result<ReplacingFile> out = ReplacingFile::create(output);
  if (!out) return Error{out.error()};
  Status written = out->write(stub);
  ProgressLine progress(terminal, "velk-pack: packing " + output.string(),
                        member_bytes(package));
  Packer packer(*out, stub.size(), progress);
  for (size_t i = 0; written && i < package.size(); ++i)
    written = packer.add(package[i]);
  if (written) written = packer.finish();
  if (written) written = out->flush();
  progress.finish();
  if (!written) return Error{written.error()};
  // What goes into place must be what an installer accepts.
  PayloadCheck check = check_installer(out->fd());
  if (!check.sound())
    return Error{output.string() + ": the packed payload does not check out"};
  Status committed = out->commit(0755);
  if (!committed) return Error{committed.error()};
  return check;
}

}  // namespace velk::pack
