#include "tools/build_command.h"

#include <algorithm>
#include <vector>

#include "payload/program.h"
#include "tools/embedded_stub.h"
#include "tools/error_list.h"
#include "tools/file_identity.h"
#include "tools/file_io.h"
#include "tools/installer_builder.h"
#include "tools/installer_file.h"
#include "tools/output_file.h"
#include "tools/record_names.h"
#include "tools/script_parser.h"
#include "tools/tree_scan.h"
#include "tools/update_check.h"
#include "tools/update_plan.h"

namespace velk::pack {
namespace {

Result<std::vector<unsigned char>> read_stub(
    const std::filesystem::path& path) {
  Result<std::vector<unsigned char>> bytes =
      read_regular_file(path, "the stub", kMaxInstallerSize);
  ProgramLayout layout;
  if (bytes && bytes->empty())
    return Error{path.string() + ": the stub is empty"};
  // Its signature would stand in front of the payload, where no installer
  // looks for it, and would not cover the payload.
  if (bytes &&
      parse_program_layout(bytes->data(),
                           std::min(bytes->size(), kProgramHeadersSize),
                           &layout) &&
      layout.is_signed())
    return Error{path.string() +
                 ": the stub is signed; sign the installer once it is built, "
                 "not its stub"};
  return bytes;
}

// The installer replaces whatever -o names: refused when that is the script
// or the stub, which the build is reading.
Status check_output_is_not_an_input(const BuildRequest& request,
                                    const OutputFile& output) {
  if (request.script && output.names(file_identity(*request.script)))
    return Error{request.output.string() + ": -o names the script " +
                 request.script->string() + kChooseOtherOutput};
  if (request.stub && output.names(file_identity(*request.stub)))
    return Error{request.output.string() + ": -o names the stub " +
                 request.stub->string() + kChooseOtherOutput};
  return success();
}

// The same for the sources of File records, installers among them: a script
// names what it packs. (A tree checks its files as it finds them.)
Status check_output_is_not_a_source(const BuildRequest& request,
                                    const Package& package,
                                    const OutputFile& output) {
  ErrorList errors(request.script->string());
  for (const PackageEntry& entry : package)
    if (entry.kind == RecordKind::File &&
        output.names(file_identity(entry.source)))
      errors.add(entry.origin, "-o " + request.output.string() +
                                   " names this File record's source" +
                                   kChooseOtherOutput);
  if (!errors.empty()) return errors.error();
  return success();
}

// An update's package, from the two releases; what the author should know
// about it goes to `err`, what it does to `summary`.
Result<Package> load_update(const BuildRequest& request,
                            const OutputFile& output, std::ostream& err,
                            std::string* summary) {
  UpdateRequest update{*request.update, *request.tree, request.keep,
                       {request.dereference, &output}};
  Result<UpdatePlan> plan = plan_update(update);
  if (!plan) return Error{plan.error()};
  for (const std::string& note : plan->notes)
    err << "velk-pack: " << note << '\n';
  *summary = plan->summary;
  return std::move(plan->package);
}

Result<Package> load_package(const BuildRequest& request,
                             const OutputFile& output, std::ostream& err,
                             std::string* summary) {
  if (request.update) return load_update(request, output, err, summary);
  if (request.tree)
    return scan_tree(*request.tree, {request.dereference, &output});
  Result<Package> package = load_script(*request.script);
  if (!package) return package;
  Status apart = check_output_is_not_a_source(request, *package, output);
  if (!apart) return Error{apart.error()};
  return package;
}

// Puts the texts the command line gives in place of the package's own.
Status add_texts(const BuildRequest& request, Package& package) {
  const std::pair<RecordKind, const std::optional<std::string>*> given[] = {
      {RecordKind::Description, &request.description},
      {RecordKind::Notice, &request.notice},
      {RecordKind::StartName, &request.start_name},
      {RecordKind::CompletionLine, &request.completion_line}};
  ErrorList errors("velk-pack build");
  for (const auto& [given_kind, text] : given) {
    // A copy the lambda below can take: not every compiler lets it take a
    // structured binding.
    RecordKind kind = given_kind;
    if (!*text) continue;
    const RecordKindInfo* info = find_record_kind(static_cast<uint16_t>(kind));
    Status fits = check_screen_text(**text, info->max_columns);
    if (!fits) {
      errors.add("--" + option_name(kind), fits.error());
      continue;
    }
    std::erase_if(package,
                  [k = kind](const PackageEntry& e) { return e.kind == k; });
    PackageEntry entry{kind, {}, {}, {}, 0, "--" + option_name(kind)};
    entry.text = **text;
    package.insert(package.begin(), std::move(entry));
  }
  if (!errors.empty()) return errors.error();
  return success();
}

// What the package was read from, as the errors about it name it.
std::string source_of(const BuildRequest& request) {
  return request.script ? request.script->string() : request.tree->string();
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
                 std::ostream& err, bool err_is_terminal) {
  OutputFile output(request.output);
  Status apart = check_output_is_not_an_input(request, output);
  if (!apart) return apart;
  std::string update_summary;
  Result<Package> package = load_package(request, output, err, &update_summary);
  if (!package) return Error{package.error()};
  Status texts = add_texts(request, *package);
  if (!texts) return texts;
  Status held = check_names_for(request.target, *package, source_of(request));
  if (!held) return held;
  for (const std::string& warning : update_warnings(*package))
    err << "velk-pack: " << warning << '\n';
  std::vector<unsigned char> other_stub;
  Stubs stubs;
  if (!request.stub) {
    Result<std::span<const unsigned char>> carried =
        carried_stub(request.target);
    if (!carried) return Error{carried.error()};
    stubs = {*carried, carried_decoder_stub(request.target)};
  } else {
    Result<std::vector<unsigned char>> read = read_stub(*request.stub);
    if (!read) return Error{read.error()};
    other_stub = std::move(*read);
    // The stub given goes in front whatever the installer holds: it is the
    // builder's to know that it decodes the target's codec.
    stubs = {other_stub, other_stub};
  }
  BuildOptions options;
  options.store = request.store;
  options.compression.codec = target_codec(request.target);
  if (request.level) options.compression.level = *request.level;
  Result<BuiltInstaller> built =
      build_installer(*package, stubs, request.output,
                      err_is_terminal ? &err : nullptr, options);
  if (!built) return Error{built.error()};
  out << request.output.string() << ": " << built->summary << '\n';
  if (!update_summary.empty())
    out << request.output.string() << ": " << update_summary << '\n';
  return success();
}

}  // namespace velk::pack
