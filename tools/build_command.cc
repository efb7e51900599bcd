/*
 * Builds an installer, a script, or both from the package a BuildRequest describes. run_build
 * first refuses an -o that names the script or the stub. It then loads the package from an update,
 * a tree or a script, and puts the command line's texts in place of the package's own. Next it
 * checks the names against the target, prints warnings, and renders the script if one is asked
 * for. The installer is built before the script is written. The OutputFile made from -o is handed
 * to the tree and update scans so they can refuse packing the installer being written.
 */
#include "tools/build_command.h"

#include <algorithm>
#include <vector>

#include "payload/program.h"
#include "tools/counted.h"
#include "tools/embedded_stub.h"
#include "tools/error_list.h"
#include "tools/file_identity.h"
#include "tools/file_io.h"
#include "tools/installer_builder.h"
#include "tools/installer_file.h"
#include "tools/output_file.h"
#include "tools/package_texts.h"
#include "tools/record_names.h"
#include "tools/replacing_file.h"
#include "tools/script_parser.h"
#include "tools/script_writer.h"
#include "tools/tree_package.h"
#include "tools/tree_scan.h"
#include "tools/update_check.h"
#include "tools/update_plan.h"

namespace velk::pack {
namespace {

// Reads the --stub file, up to kMaxInstallerSize bytes. An empty file is refused, and so is a file
// whose program headers, parsed from at most kProgramHeadersSize leading bytes, report a
// signature.
Result<std::vector<unsigned char>> read_stub(
    const std::filesystem::path& path) {
  Result<std::vector<unsigned char>> bytes =
      read_regular_file(path, "the stub", kMaxInstallerSize);
  // Filled only when parse_program_layout succeeds; it is read only after that call returned true.
  ProgramLayout layout;
  // Each check tests `bytes` first, so a failed read skips both checks and is returned with its
  // own error.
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
  // Matched by file_identity rather than by path text, so a different spelling of the same path is
  // still caught.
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
  // Collects every clashing record before failing, so one run reports them all, each at its
  // entry's origin, under the script's name. It needs request.script, which load_package's script
  // branch guarantees.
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
  // The OutputFile is passed with the dereference flag so the scan of the new release can refuse
  // the installer being written.
  UpdateRequest update{*request.update, *request.tree, request.keep,
                       {request.dereference, &output}};
  Result<UpdatePlan> plan = plan_update(update);
  if (!plan) return Error{plan.error()};
  // Notes are printed now, but the summary is held until an installer has been written.
  for (const std::string& note : plan->notes)
    err << "velk-pack: " << note << '\n';
  *summary = plan->summary;
  return std::move(plan->package);
}

// A tree's package with what the command line adds to it.
Result<Package> load_tree(const BuildRequest& request, const OutputFile& output,
                          std::ostream& err) {
  // The same scan options as an update, so files of the tree are checked against -o as they are
  // found.
  Result<Package> scanned =
      scan_tree(*request.tree, {request.dereference, &output});
  if (!scanned) return scanned;
  std::vector<std::string> warnings;
  // Adds the --keep patterns and --execute commands to the scanned package.
  Result<Package> package =
      add_to_tree(*scanned, {request.keep, request.execute},
                  request.tree->string(), &warnings);
  // Warnings are printed whether or not add_to_tree returned an error.
  for (const std::string& warning : warnings)
    err << "velk-pack: " << warning << '\n';
  return package;
}

// Picks the source in this order: --update (which the command line allows only with --from), then
// --from, then SCRIPT. Only the script branch checks File sources against -o here; the other two
// checked during their scans.
Result<Package> load_package(const BuildRequest& request,
                             const OutputFile& output, std::ostream& err,
                             std::string* summary) {
  if (request.update) {
    Result<Package> update = load_update(request, output, err, summary);
    if (!update) return update;
    // An update gets the --execute commands here; a plain tree gets them inside add_to_tree.
    Status commands = add_commands(*update, request.execute);
    if (!commands) return Error{commands.error()};
    return update;
  }
  if (request.tree) return load_tree(request, output, err);
  Result<Package> package = load_script(*request.script);
  if (!package) return package;
  Status apart = check_output_is_not_a_source(request, *package, output);
  if (!apart) return Error{apart.error()};
  return package;
}

// Puts the texts the command line gives in place of the package's own,
// first and in the order of their roles.
Status add_texts(const BuildRequest& request, Package& package) {
  // Each given text must fit its kind's max_columns. A text that does not fit is recorded, and the
  // package's own entry of that kind is left. Otherwise every existing entry of that kind is
  // removed and the new one inserted at `placed`. With a title and a description given, the title
  // lands at index 0 and the description at 1, before all other entries.
  ErrorList errors("velk-pack build");
  size_t placed = 0;
  for (const TextOption& option : text_options()) {
    const std::optional<std::string>& text =
        request.texts[static_cast<int>(option.role)];
    if (!text) continue;
    const RecordKindInfo& info = package_text_kind(option.role);
    std::string origin = text_option(option.role);
    Status fits = check_screen_text(*text, info.max_columns);
    if (!fits) {
      errors.add(origin, fits.error());
      continue;
    }
    std::erase_if(package, [&](const PackageEntry& e) {
      return e.kind == info.kind;
    });
    // The option's name becomes the origin, so later errors about this text point at the
    // command-line option.
    PackageEntry entry{info.kind, {}, {}, {}, 0, origin};
    entry.text = *text;
    package.insert(package.begin() + static_cast<ptrdiff_t>(placed++),
                   std::move(entry));
  }
  // check_title_row runs only when every given text fitted.
  if (!errors.empty()) return errors.error();
  return check_title_row(package);
}

// The script goes beside the tree, never into it: the next build of the
// tree would pack it.
Status check_script_out(const BuildRequest& request) {
  namespace fs = std::filesystem;
  // weakly_canonical also handles a --script-out that does not exist yet. With tree /a/t, the
  // script /a/t/s gives "s" and is refused, while /a/s gives "../s" and passes. The tree itself
  // gives "." and is refused.
  fs::path script = fs::weakly_canonical(fs::absolute(*request.script_out));
  fs::path tree = fs::weakly_canonical(fs::absolute(*request.tree));
  fs::path below = script.lexically_relative(tree);
  if (!below.empty() && *below.begin() != "..")
    return Error{request.script_out->string() + ": --script-out lies in " +
                 request.tree->string() +
                 ", which the script packs; write it elsewhere"};
  // Both writes would land on one file, the script being written after the installer.
  if (!request.output.empty() &&
      fs::weakly_canonical(fs::absolute(request.output)) == script)
    return Error{request.script_out->string() +
                 ": --script-out and -o name the same file"};
  return success();
}

// Every line starts with '#'. Only the script's file name is used, as the script is meant to be
// built from its own directory.
std::string script_header(const BuildRequest& request) {
  return "# The package of velk-pack build --from " + request.tree->string() +
         ", as a script.\n"
         "# Built as it stands (velk-pack build " +
         request.script_out->filename().string() +
         " -o INSTALLER, with the same\n"
         "# --target, --store or --level), it makes the same installer.\n"
         "# Times that end in Z are universal time.\n";
}

// commit, with mode 0644, is reached only when the whole text was written.
Status write_text_file(const std::filesystem::path& path,
                       const std::string& text) {
  Result<ReplacingFile> file = ReplacingFile::create(path);
  if (!file) return Error{file.error()};
  Status written = file->write(
      {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  if (!written) return written;
  return file->commit(0644);
}

// Windows makes symbolic links only in Developer Mode or for an
// administrator: said once, for the whole package.
std::optional<std::string> windows_link_warning(const BuildRequest& request,
                                                const Package& package) {
  if (request.target != Target::Windows) return std::nullopt;
  auto is_link = [](const PackageEntry& e) {
    return e.kind == RecordKind::Link;
  };
  auto first = std::find_if(package.begin(), package.end(), is_link);
  if (first == package.end()) return std::nullopt;
  // Counted only once a link is known to exist; `first` supplies the origin the warning names.
  size_t links = std::count_if(package.begin(), package.end(), is_link);
  return "warning: --target windows: the package makes " +
         counted(links, "symbolic link") + " (the first: " + first->origin +
         "); Windows makes them only in Developer Mode or for an "
         "administrator, and elsewhere each is a file that could not be "
         "written: the installation ends incomplete (docs/windows.md)";
}

// What the package was read from, as the errors about it name it.
std::string source_of(const BuildRequest& request) {
  // The command line allows exactly one of script and tree, so the dereference in the else branch
  // has a value.
  return request.script ? request.script->string() : request.tree->string();
}

// Packs `package` behind the stub into the installer -o names.
Status build(const BuildRequest& request, const Package& package,
             std::ostream& out, std::ostream& err, bool err_is_terminal) {
  // Holds the bytes of a given stub until build returns, since `stubs` is made from them.
  std::vector<unsigned char> other_stub;
  Stubs stubs;
  if (!request.stub) {
    Result<std::span<const unsigned char>> carried =
        carried_stub(request.target);
    if (!carried) return Error{carried.error()};
    // The carried stub for the target, with its decoder stub.
    stubs = {*carried, carried_decoder_stub(request.target)};
  } else {
    Result<std::vector<unsigned char>> read = read_stub(*request.stub);
    if (!read) return Error{read.error()};
    other_stub = std::move(*read);
    // The stub given goes in front whatever the installer holds: it is the
    // builder's to know that it decodes the target's codec.
    stubs = {other_stub, other_stub};
  }
  // The codec follows the target. The level is set only when --level was given; otherwise
  // BuildOptions keeps its own.
  BuildOptions options;
  options.store = request.store;
  options.compression.codec = target_codec(request.target);
  if (request.level) options.compression.level = *request.level;
  // The progress stream goes only to a terminal; otherwise nullptr is passed.
  Result<BuiltInstaller> built =
      build_installer(package, stubs, request.output,
                      err_is_terminal ? &err : nullptr, options);
  if (!built) return Error{built.error()};
  out << request.output.string() << ": " << built->summary << '\n';
  // Said only when original_texts_note returns a note for this package.
  if (std::optional<std::string> note = original_texts_note(package))
    out << request.output.string() << ": " << *note << '\n';
  return success();
}

}  // namespace

Status run_build(const BuildRequest& request, std::ostream& out,
                 std::ostream& err, bool err_is_terminal) {
  // Made from -o before the package is loaded, since the stub, script and source checks all
  // compare against it.
  OutputFile output(request.output);
  Status apart = check_output_is_not_an_input(request, output);
  if (!apart) return apart;
  std::string update_summary;
  Result<Package> package = load_package(request, output, err, &update_summary);
  if (!package) return Error{package.error()};
  Status texts = add_texts(request, *package);
  if (!texts) return texts;
  // Checked after add_texts so the command line's texts are held to the target's names too.
  Status held = check_names_for(request.target, *package, source_of(request));
  if (!held) return held;
  for (const std::string& warning : update_warnings(*package))
    err << "velk-pack: " << warning << '\n';
  if (std::optional<std::string> links = windows_link_warning(request, *package))
    err << "velk-pack: " << *links << '\n';
  std::optional<std::string> script;
  // The script is rendered before the installer is built but written only after it. A rendering
  // error thus stops before anything is written, and a failed build leaves no script.
  if (request.script_out) {
    Status placed = check_script_out(request);
    if (!placed) return placed;
    Result<std::string> written = package_script(
        *package, request.script_out->parent_path(), script_header(request));
    if (!written) return Error{written.error()};
    script = std::move(*written);
  }
  // An empty -o means --script-out alone: no installer.
  if (!request.output.empty()) {
    Status built = build(request, *package, out, err, err_is_terminal);
    if (!built) return built;
  }
  if (script) {
    Status saved = write_text_file(*request.script_out, *script);
    if (!saved) return saved;
    out << request.script_out->string()
        << ": the package as a script, which builds the same installer\n";
  }
  // The update's summary is printed last, and only when an installer was written.
  if (!update_summary.empty() && !request.output.empty())
    out << request.output.string() << ": " << update_summary << '\n';
  return success();
}

}  // namespace velk::pack
