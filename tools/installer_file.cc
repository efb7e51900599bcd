#include "tools/installer_file.h"

#include <cerrno>
#include <cstring>

#include "payload/member_reader.h"
#include "tools/counted.h"
#include "tools/cp437_text.h"

namespace velk::pack {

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
  if (readable) readable = file.read_records();
  if (!readable) return Error{readable.error()};
  return file;
}

InstallerFile::InstallerFile(InputFile input)
    : input_(std::move(input)), check_(check_installer(input_.fd())) {}

Status InstallerFile::require_sound() const {
  if (check_.sound()) return success();
  char reason[160];
  describe_damage(check_, reason, sizeof reason);
  return Error{input_.shown() + ": damaged or not an installer: " + reason};
}

Error InstallerFile::read_failure(int64_t offset, const char* why) const {
  return Error{input_.shown() + ": read failed at offset " +
               std::to_string(offset) + ": " + why};
}

namespace {

Item item_of(const RecordAt& at, bool link, const RecordExtras& extras) {
  Item item;
  item.at = at;
  item.link = link;
  if (extras.long_name != nullptr)
    item.long_name.assign(extras.long_name, extras.long_name_length);
  if (extras.has_mode) item.mode = extras.mode;
  if (extras.has_stamp) item.seconds = extras.seconds;
  if (extras.link_target != nullptr) item.link_target = extras.link_target;
  return item;
}

// Whether `at` still belongs to the package's texts at the start.
bool is_package_text_part(const RecordAt& at) {
  const RecordKindInfo* info = extension_of(at);
  return info != nullptr && (info->role == KindRole::PackageText ||
                             info->role == KindRole::Continued);
}

}  // namespace

std::string Item::shown_name() const {
  if (!long_name.empty()) return long_name;
  return cp437_for_display(at.record.name);
}

Status InstallerFile::read_records() {
  DescriptorSource source(input_.fd());
  RecordChain chain(source, check_.first_record, check_.trailer_at());
  ExtensionReader extensions;
  bool in_texts = true;
  Item next;  // where the next item starts
  for (;;) {
    RecordAt at;
    ChainStep step = chain.next(&at);
    if (step == ChainStep::End) break;
    ExtensionEvent event = step == ChainStep::Record ? extensions.take(at)
                                                     : ExtensionEvent::Fault;
    // The chain was proven a moment ago: anything else means the file
    // changed or could not be read since.
    if (event == ExtensionEvent::Fault)
      return read_failure(at.offset, "the file changed after it was checked");
    records_.push_back(at);
    in_texts = in_texts && is_package_text_part(at);
    if (in_texts) continue;
    if (next.number == 0) {
      next.number = at.number;
      next.offset = at.offset;
    }
    if (event == ExtensionEvent::Part) continue;
    Item item = item_of(at, event == ExtensionEvent::Link, extensions.extras());
    item.number = next.number;
    item.offset = next.offset;
    items_.push_back(std::move(item));
    next = Item();
  }
  for (RecordKind kind : {RecordKind::Description, RecordKind::Notice,
                          RecordKind::StartName, RecordKind::CompletionLine})
    if (const char* text = extensions.package_text(kind)) texts_[kind] = text;
  return success();
}

std::optional<std::string> InstallerFile::package_text(RecordKind kind) const {
  auto found = texts_.find(kind);
  if (found == texts_.end()) return std::nullopt;
  return found->second;
}

Status InstallerFile::read_member(const RecordAt& at,
                                  const DataSink& sink) const {
  DescriptorSource source(input_.fd());
  std::vector<unsigned char> buffer(64 * 1024);
  MemberReader reader(source, buffer.data(), buffer.size());
  reader.start(at);
  const unsigned char* chunk = nullptr;
  while (!reader.done()) {
    int64_t offset = reader.position();
    errno = 0;
    long got = reader.next_chunk(&chunk);
    if (got <= 0) {
      int saved = errno;
      return read_failure(offset, saved != 0 ? std::strerror(saved)
                                             : "the file ended early");
    }
    Status kept = sink({chunk, static_cast<size_t>(got)});
    if (!kept) return kept;
  }
  return success();
}

}  // namespace velk::pack
