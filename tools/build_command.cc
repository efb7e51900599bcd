#include "tools/build_command.h"

#include <vector>

#include "tools/embedded_stub.h"
#include "tools/file_io.h"
#include "tools/installer_builder.h"
#include "tools/installer_file.h"
#include "tools/record_names.h"
#include "tools/script_parser.h"
#include "tools/tree_scan.h"

namespace velk::pack {
namespace {

Result<std::vector<unsigned char>> read_stub(
    const std::filesystem::path& path) {
  Result<std::vector<unsigned char>> bytes =
      read_regular_file(path, "the stub", kMaxInstallerSize);
  if (bytes && bytes->empty())
    return Error{path.string() + ": the stub is empty"};
  return bytes;
}

Result<Package> load_package(const BuildRequest& request) {
  if (request.script) return load_script(*request.script);
  return scan_tree(*request.tree, {request.dereference});
}

// Puts the texts the command line gives in place of the package's own.
Status add_texts(const BuildRequest& request, Package& package) {
  const std::pair<RecordKind, const std::optional<std::string>*> given[] = {
      {RecordKind::Description, &request.description},
      {RecordKind::Notice, &request.notice},
      {RecordKind::StartName, &request.start_name},
      {RecordKind::CompletionLine, &request.completion_line}};
  for (const auto& [kind, text] : given) {
    if (!*text) continue;
    const RecordKindInfo* info = find_record_kind(static_cast<uint16_t>(kind));
    Status fits = check_screen_text(**text, info->max_columns);
    if (!fits)
      return Error{std::string("--") + option_name(kind) + ": " + fits.error()};
    std::erase_if(package,
                  [k = kind](const PackageEntry& e) { return e.kind == k; });
    PackageEntry entry{kind, {}, {}, {}, 0, "--" + option_name(kind)};
    entry.text = **text;
    package.insert(package.begin(), std::move(entry));
  }
  return success();
}

}  // namespace

std::string option_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Description:
      return "description";
    case RecordKind::Notice:
      return "notice";
    case RecordKind::StartName:
      return "start-name";
    default:
      return "completion-line";
  }
}

Status run_build(const BuildRequest& request, std::ostream& out,
                 std::ostream& terminal, bool terminal_is_tty) {
  Result<Package> package = load_package(request);
  if (!package) return Error{package.error()};
  Status texts = add_texts(request, *package);
  if (!texts) return texts;
  std::vector<unsigned char> other_stub;
  Stubs stubs{embedded_stub(), embedded_decoder_stub()};
  if (request.stub) {
    Result<std::vector<unsigned char>> read = read_stub(*request.stub);
    if (!read) return Error{read.error()};
    other_stub = std::move(*read);
    // The stub given goes in front whatever the installer holds: it is the
    // builder's to know that it decodes what it is given.
    stubs = {other_stub, other_stub};
  }
  BuildOptions options;
  options.store = request.store;
  if (request.level) options.level = *request.level;
  Result<BuiltInstaller> built =
      build_installer(*package, stubs, request.output,
                      terminal_is_tty ? &terminal : nullptr, options);
  if (!built) return Error{built.error()};
  out << request.output.string() << ": " << built->summary << '\n';
  return success();
}

}  // namespace velk::pack
