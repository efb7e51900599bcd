#include "tools/command_line.h"

#include <optional>
#include <string_view>

#include "tools/build_command.h"
#include "tools/extract_command.h"
#include "tools/list_command.h"
#include "tools/result.h"
#include "tools/verify_command.h"

#ifndef VELK_PACK_VERSION
#define VELK_PACK_VERSION "unknown"
#endif

namespace velk::pack {
namespace {

constexpr char kUsage[] =
    "usage: velk-pack build SCRIPT -o INSTALLER [--target SYSTEM] "
    "[--stub FILE]\n"
    "       velk-pack build --from DIR -o INSTALLER [--target SYSTEM] "
    "[--stub FILE]\n"
    "       velk-pack list INSTALLER\n"
    "       velk-pack verify INSTALLER\n"
    "       velk-pack extract INSTALLER DIR\n"
    "       velk-pack --help | --version\n";

constexpr char kHelp[] =
    "velk-pack makes self-extracting velk installers and looks inside them.\n"
    "\n"
    "  build SCRIPT -o INSTALLER [--stub FILE]\n"
    "      Packs the records a script lists behind the installer stub.\n"
    "      example: velk-pack build demo.vpk -o setup\n"
    "  build --from DIR -o INSTALLER [--stub FILE]\n"
    "      Packs every file and subdirectory of DIR.\n"
    "      example: velk-pack build --from dist -o setup\n"
    "  list INSTALLER\n"
    "      Shows each record's offset, kind, name, date and size.\n"
    "      example: velk-pack list setup\n"
    "  verify INSTALLER\n"
    "      Checks that the records chain up to the trailer; exit 1 if not.\n"
    "      example: velk-pack verify setup\n"
    "  extract INSTALLER DIR\n"
    "      Writes the files into DIR as a fresh installation would, running\n"
    "      no command and deleting nothing.\n"
    "      example: velk-pack extract setup unpacked\n"
    "\n"
    "--target SYSTEM builds the installer for linux or windows (default: the\n"
    "system velk-pack runs on): the velk-install for it goes in front, and\n"
    "for windows names that Windows cannot hold are refused.\n"
    "      example: velk-pack build demo.vpk -o setup.exe --target windows\n"
    "--stub FILE puts FILE in front of the payload instead of the "
    "velk-install\n"
    "this velk-pack was built with.\n";

struct UsageError {
  std::string message;
};

using Parsed = std::variant<BuildRequest, UsageError>;

// Reads the words after "build".
Parsed parse_build(const std::vector<std::string>& args) {
  BuildRequest request;
  std::optional<std::filesystem::path> output;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    bool takes_value = word == "-o" || word == "--stub" || word == "--from" ||
                       word == "--target";
    if (takes_value && i + 1 == args.size())
      return UsageError{word + " needs a value"};
    if (word == "-o")
      output = args[++i];
    else if (word == "--stub")
      request.stub = args[++i];
    else if (word == "--from")
      request.tree = args[++i];
    else if (word == "--target") {
      std::optional<Target> target = parse_target(args[++i]);
      if (!target)
        return UsageError{"--target takes linux or windows, not " + args[i]};
      request.target = *target;
    }
    else if (word.size() > 1 && word[0] == '-')
      return UsageError{"unknown option " + word};
    else if (request.script)
      return UsageError{"more than one SCRIPT"};
    else
      request.script = word;
  }
  if (request.script.has_value() == request.tree.has_value())
    return UsageError{"build takes either SCRIPT or --from DIR"};
  if (!output) return UsageError{"build needs -o INSTALLER"};
  request.output = *output;
  return request;
}

int report(const Status& status, std::ostream& err) {
  if (status) return kExitOk;
  std::string_view text = status.error();
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    err << "velk-pack: " << text.substr(0, end) << '\n';
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return kExitFailed;
}

int usage_error(const std::string& message, std::ostream& err) {
  err << "velk-pack: " << message << '\n' << kUsage;
  return kExitUsage;
}

bool has_arguments(const std::vector<std::string>& args, size_t count) {
  return args.size() == count + 1;
}

}  // namespace

int run_velk_pack(const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err, bool err_is_terminal) {
  if (args.empty()) return usage_error("no command given", err);
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage << '\n' << kHelp;
    return kExitOk;
  }
  if (command == "--version") {
    out << "velk-pack " << VELK_PACK_VERSION << '\n';
    return kExitOk;
  }
  if (command == "build") {
    Parsed parsed = parse_build(args);
    if (auto* wrong = std::get_if<UsageError>(&parsed))
      return usage_error(wrong->message, err);
    return report(
        run_build(std::get<BuildRequest>(parsed), out, err, err_is_terminal),
        err);
  }
  if ((command == "list" || command == "verify") && has_arguments(args, 1))
    return report(command == "list" ? list_installer(args[1], out)
                                    : verify_installer(args[1], out),
                  err);
  if (command == "extract" && has_arguments(args, 2))
    return report(extract_installer(args[1], args[2], out), err);
  if (command == "list" || command == "verify" || command == "extract")
    return usage_error("wrong number of arguments for " + command, err);
  return usage_error("unknown command " + command, err);
}

}  // namespace velk::pack
