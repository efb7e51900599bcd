/*
 * Parses velk-pack's arguments with CLI11, checks their combinations, and runs the chosen command,
 * turning every outcome into output and an exit status. CommandLine defines the build, list,
 * verify, extract and help subcommands and binds their options to its fields. The grammar is
 * CLI11's; problem() then turns the parsed words into our own usage errors. run_velk_pack parses,
 * answers -h, usage errors, --version and `help`, or else runs the command through run_command. A
 * Status failure gives kExitFailed and a usage error gives kExitUsage. The help texts combine
 * command_texts() with the option definitions, so the option lists follow what is defined.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>

#include "payload/block_writer.h"
#include "tools/build_command.h"
#include "tools/extract_command.h"
#include "tools/help_text.h"
#include "tools/list_command.h"
#include "tools/package_texts.h"
#include "tools/result.h"
#include "tools/text_lines.h"
#include "tools/verify_command.h"

#ifndef VELK_PACK_VERSION
// Used when the build does not define VELK_PACK_VERSION.
#define VELK_PACK_VERSION "unknown"
#endif

namespace velk::pack {
namespace {

// The options build takes more than once.
bool is_repeatable(const CLI::Option& option) {
  // Matched by the full list of long names: only --keep and --execute may repeat.
  const std::vector<std::string>& names = option.get_lnames();
  return names == std::vector<std::string>{"keep"} ||
         names == std::vector<std::string>{"execute"};
}

// "-o" rather than "--output": the name the usage shows.
std::string option_name(const CLI::Option& option) {
  // The short name wins: -o rather than --output.
  if (!option.get_snames().empty()) return "-" + option.get_snames().front();
  return "--" + option.get_lnames().front();
}

// Arguments that cannot be carried out: what is wrong, and the command
// whose usage goes with it (empty for the whole usage).
struct UsageError {
  // Printed after "velk-pack: ".
  std::string message;
  // A name without a command text gets the whole usage, as usage_error decides.
  std::string command;
};

// The words of a command line, as CLI11 sorts them: the grammar (options and
// their values, "--", "-oFILE" and "--output=FILE") is CLI11's; which
// combinations make sense, and every message, are ours.
class CommandLine {
 public:
  // require_subcommand(0, 1) also lets no command through, so --version can stand alone;
  // missing_command reports the other cases. With allow_extras, unknown words land in remaining(),
  // and problem() names them.
  CommandLine() {
    app_.allow_extras();  // unknown words are ours to name, in our words
    app_.require_subcommand(0, 1);  // and a file may be called "list"
    app_.set_help_flag("-h,--help", "show this help");
    app_.add_flag("--version", version_, "show the version");
    define_build();
    CLI::App* list = define_command("list");
    list->add_option("INSTALLER", installer_);
    list->add_flag("--wide", list_.wide,
                   "names and command lines whole, however long the line");
    list->add_flag("--json", list_.json,
                   "one JSON document for programs (see docs/list.schema.json)");
    define_command("verify")->add_option("INSTALLER", installer_);
    CLI::App* extract = define_command("extract");
    extract->add_option("INSTALLER", installer_);
    extract->add_option("DIR", dir_);
    // Added without define_command, so `help` gets no summary from the command texts.
    app_.add_subcommand("help")->add_option("COMMAND", topic_);
  }

  // Throws CLI::ParseError, CLI::CallForHelp among them, as CLI11 does.
  void parse(const std::vector<std::string>& args) {
    // CLI11's vector form of parse takes the words last first, hence the reversal.
    app_.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  }

  // The command given; empty when there is none.
  std::string command() const {
    // At most one subcommand can be chosen, so the front one is the command.
    std::vector<CLI::App*> chosen = app_.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
  }

  const CLI::App& app() const { return app_; }
  const CLI::App& command_app(std::string_view name) const {
    // Only for names defined in the constructor; another name would dereference null.
    return *app_.get_subcommand(std::string(name));
  }
  bool version() const { return version_; }
  const std::string& topic() const { return topic_; }
  const std::string& installer() const { return installer_; }
  const ListOptions& list_options() const { return list_; }
  const std::string& dir() const { return dir_; }

  // Why the words given cannot be carried out, if they cannot.
  std::optional<UsageError> problem() const {
    // Checked in order: no command, a repeated option, a stray word, build's own rules, then
    // missing operands. For `list a b`, the word b is left over and gives "list takes one
    // INSTALLER; b is one too many".
    std::string name = command();
    if (name.empty()) return missing_command();
    const CLI::App& chosen = command_app(name);
    // Build's options take every repeat, so count() shows them. Only --keep and --execute may
    // exceed one.
    for (const CLI::Option* option : chosen.get_options())
      if (option->count() > 1 && !is_repeatable(*option))
        return UsageError{option_name(*option) + " given more than once", name};
    // CLI11 keeps the "--" that ends the options among the unused words.
    for (const std::string& word : chosen.remaining())
      if (word != "--") return unexpected(name, word);
    if (name == "build") return build_problem();
    // `help` needs no topic: without one it shows the whole help.
    if ((name == "list" || name == "verify") && installer_.empty())
      return UsageError{name + " needs INSTALLER", name};
    if (name == "extract" && (installer_.empty() || dir_.empty()))
      return UsageError{"extract needs INSTALLER and DIR", name};
    return std::nullopt;
  }

  // Empty strings become absent optionals. A package text counts as given by its option's count,
  // so an empty word passed to it is still given.
  BuildRequest build_request() const {
    BuildRequest request;
    if (!script_.empty()) request.script = script_;
    if (!tree_.empty()) request.tree = tree_;
    request.output = output_;
    if (!stub_.empty()) request.stub = stub_;
    request.dereference = dereference_;
    if (!update_.empty()) request.update = update_;
    request.keep = keep_;
    request.execute = execute_;
    if (!script_out_.empty()) request.script_out = script_out_;
    request.store = store_;
    // Valid here, as build_problem refused any level parse_level rejects.
    if (!level_.empty()) request.level = parse_level(level_);
    for (int i = 0; i < kPackageTexts; ++i)
      if (texts_[i].option->count() > 0) request.texts[i] = texts_[i].value;
    // Checked by build_problem.
    if (!target_.empty()) request.target = *parse_target(target_);
    return request;
  }

 private:
  // find_command_text must know every name defined this way; its result is dereferenced.
  CLI::App* define_command(const char* name) {
    return app_.add_subcommand(name,
                               std::string(find_command_text(name)->summary));
  }

  void define_build() {
    CLI::App* build = define_command("build");
    build->add_option("SCRIPT", script_);
    build->add_option("-o,--output", output_, "the installer to write")
        ->type_name("INSTALLER");
    build->add_option("--from", tree_, "pack this directory tree, not a script")
        ->type_name("DIR");
    build
        ->add_option("--stub", stub_,
                     "put FILE in front of the payload instead of the\n"
                     "velk-install this velk-pack carries")
        ->type_name("FILE");
    build
        ->add_option("--target", target_,
                     "linux or windows: the system the installer is for\n"
                     "(default: the one velk-pack runs on)")
        ->type_name("SYSTEM");
    build->add_flag("--dereference", dereference_,
                    "--from: pack what links out of DIR point to\n"
                    "(else such a link is an error)");
    build
        ->add_option("--update", update_,
                     "with --from NEW: an update from the release OLD,\n"
                     "holding only what changed; it runs only where OLD\n"
                     "is installed")
        ->type_name("OLD");
    build
        ->add_option("--keep", keep_,
                     "--from: files matching PATTERN are the user's: an\n"
                     "installation writes them only where none stands, an\n"
                     "update never writes over nor deletes them\n"
                     "(repeatable; --update's default CONFIG.DAT; with a\n"
                     "'/' it matches the path from the top, else the name)")
        ->type_name("PATTERN");
    build
        ->add_option("--execute", execute_,
                     "--from: run COMMAND after everything else\n"
                     "(repeatable: in order)")
        ->type_name("COMMAND");
    build
        ->add_option("--script-out", script_out_,
                     "--from: write the package as a script to FILE, which\n"
                     "builds the same installer (-o then optional)")
        ->type_name("FILE");
    build->add_flag("--store", store_,
                    "write the original format, byte for byte:\n"
                    "uncompressed, and without checks");
    build
        ->add_option("--level", level_,
                     "zstd's level, 1 (fastest) to 19 (smallest, the\n"
                     "default); for deflate, 9 and up is its best, 9")
        ->type_name("N");
    // One option per text role, stored at its role's index, which build_request copies into
    // BuildRequest::texts at the same index.
    for (const TextOption& text : text_options()) {
      Text& given = texts_[static_cast<int>(text.role)];
      given.option = build->add_option(text_option(text.role), given.value,
                                       std::string(text.help))
                         ->type_name(std::string(text.value));
    }
    // Repeats are counted and refused in problem(), not silently dropped.
    for (CLI::Option* option : build->get_options())
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }

  // --version alone is no problem; otherwise the first leftover word is named, or its absence.
  std::optional<UsageError> missing_command() const {
    if (version_) return std::nullopt;
    std::vector<std::string> words = app_.remaining();
    if (words.empty()) return UsageError{"no command given", ""};
    // A lone "-" is named as an unknown command, not an option.
    if (words.front().size() > 1 && words.front()[0] == '-')
      return UsageError{"unknown option " + words.front(), ""};
    return UsageError{"unknown command " + words.front(), ""};
  }

  // A word that looks like an option is unknown; any other word is one operand too many. kOperands
  // says what the command does take.
  static UsageError unexpected(const std::string& name,
                               const std::string& word) {
    if (word.size() > 1 && word[0] == '-')
      return {"unknown option " + word, name};
    static const std::pair<const char*, const char*> kOperands[] = {
        {"build", "one SCRIPT"},
        {"list", "one INSTALLER"},
        {"verify", "one INSTALLER"},
        {"extract", "INSTALLER and DIR"},
        {"help", "one COMMAND"}};
    const char* operands = "";
    // A name not in the table leaves operands empty.
    for (const auto& [command, takes] : kOperands)
      if (name == command) operands = takes;
    return {name + " takes " + operands + "; " + word + " is one too many",
            name};
  }

  // The order sets which message wins. --update without --from is named before the more general
  // "either SCRIPT or --from", so its message names the missing NEW.
  std::optional<UsageError> build_problem() const {
    if (!update_.empty() && tree_.empty())
      return UsageError{"--update OLD needs --from NEW, the newer release",
                        "build"};
    // Refused both when both are given and when neither is.
    if (script_.empty() == tree_.empty())
      return UsageError{"build takes either SCRIPT or --from DIR", "build"};
    // A script says these itself, in its own lines.
    if (!keep_.empty() && tree_.empty())
      return UsageError{"--keep goes with --from DIR; a script keeps files "
                        "in a KeepExisting section",
                        "build"};
    if (!execute_.empty() && tree_.empty())
      return UsageError{"--execute goes with --from DIR; a script runs "
                        "commands with Execute lines",
                        "build"};
    if (!script_out_.empty() && tree_.empty())
      return UsageError{"--script-out goes with --from DIR", "build"};
    if (!script_out_.empty() && !update_.empty())
      return UsageError{"--script-out cannot write an update: a script has "
                        "no lines for what it expects to find",
                        "build"};
    // -o may be left out only when --script-out gives the build something to write.
    if (output_.empty() && script_out_.empty())
      return UsageError{"build needs -o INSTALLER", "build"};
    if (!level_.empty() && !parse_level(level_))
      return UsageError{"--level takes a number from " +
                            std::to_string(kMinLevel) + " to " +
                            std::to_string(kMaxLevel),
                        "build"};
    if (store_ && !level_.empty())
      return UsageError{"--store and --level exclude one another", "build"};
    if (!target_.empty() && !parse_target(target_))
      return UsageError{"--target takes linux or windows, not " + target_,
                        "build"};
    return std::nullopt;
  }

  // At most two digits, all of them decimal, so std::stoi cannot throw. "07" gives 7; "100", "+5"
  // and "" are refused before stoi, and a value outside kMinLevel to kMaxLevel after it.
  static std::optional<int> parse_level(const std::string& word) {
    if (word.empty() || word.size() > 2 ||
        word.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    int level = std::stoi(word);
    if (level < kMinLevel || level > kMaxLevel) return std::nullopt;
    return level;
  }

  // A package text given on the command line.
  struct Text {
    // Kept so build_request can ask whether the option was given at all.
    CLI::Option* option = nullptr;
    std::string value;
  };

  CLI::App app_{"", "velk-pack"};
  bool version_ = false;
  // Each string is empty when its option was not given; build_request and build_problem read empty
  // as absent.
  std::string script_, tree_, output_, stub_, target_;
  bool dereference_ = false;
  std::string update_;
  std::vector<std::string> keep_, execute_;
  std::string script_out_;
  bool store_ = false;
  std::string level_;
  Text texts_[kPackageTexts];
  std::string installer_, dir_, topic_;
  ListOptions list_;
};

// CLI11's own complaints, said our way. The only one our definitions leave
// is an option at the end that wants a value.
UsageError parse_failure(const CLI::ParseError& error,
                         const std::vector<std::string>& args,
                         const CommandLine& line) {
  // CLI11 reports an option that wants a value at the end as ArgumentMismatch, and the last word
  // is that option. Text from '=' on is cut, so a last word "--level=" gives "--level needs a
  // value".
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && !args.empty()) {
    std::string option = args.back().substr(0, args.back().find('='));
    return {option + " needs a value", line.command()};
  }
  // Any other ParseError keeps CLI11's own message.
  return {error.what(), line.command()};
}

// The usage lines of one command, or of all when `command` is empty. The first line is led by
// "usage: " and the rest by seven blanks so they line up under it.
std::string usage_text(std::string_view command) {
  std::string lines;
  for (const CommandText& text : command_texts())
    if (command.empty() || text.name == command) lines += text.usage;
  if (command.empty()) lines += "velk-pack [COMMAND] --help | --version\n";
  std::string usage;
  const char* lead = "usage: ";
  for (std::string_view line : lines_of(lines)) {
    usage += lead + std::string(line) + "\n";
    lead = "       ";
  }
  return usage;
}

// Each line of `text`, indented by two blanks.
std::string indented(std::string_view text) {
  std::string result;
  for (std::string_view line : lines_of(text))
    result += "  " + std::string(line) + "\n";
  return result;
}

// "  -o, --output INSTALLER  the installer to write", one row an option,
// descriptions aligned; a description's later lines keep to its column.
std::string option_lines(const CLI::App& command) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional()) continue;
    std::string names;
    for (const std::string& s : option->get_snames())
      names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option->get_lnames())
      names += (names.empty() ? "--" : ", --") + l;
    if (option->get_items_expected_max() > 0)
      names += " " + option->get_type_name();
    rows.emplace_back(names, option->get_description());
  }
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string lines;
  // Taken by value, so padding the names and widening the description touch only the copies.
  for (auto [names, description] : rows) {
    std::string gap = "\n" + std::string(width + 4, ' ');
    // Stepping past the inserted gap keeps find from matching the newline just put in.
    for (size_t at = 0; (at = description.find('\n', at)) != std::string::npos;
         at += gap.size())
      description.replace(at, 1, gap);
    names.resize(width, ' ');
    lines += "  " + names + "  " + description + "\n";
  }
  return lines;
}

std::string command_help(const CommandLine& line, const CommandText& text) {
  return usage_text(text.name) + "\n" + std::string(text.about) +
         "\nOptions:\n" + option_lines(line.command_app(text.name)) +
         "\nExamples:\n" + indented(text.examples);
}

std::string overall_help(const CommandLine& line) {
  std::string commands;
  for (const CommandText& text : command_texts()) {
    std::string name(text.name);
    // Command names padded to nine columns so the summaries line up.
    name.resize(9, ' ');
    commands += "  " + name + std::string(text.summary) + "\n";
  }
  return std::string(kIntroduction) + "\n" + usage_text("") + "\nCommands:\n" +
         commands +
         "'velk-pack COMMAND --help' shows a command's options and examples.\n"
         "\nOptions:\n" +
         option_lines(line.app()) + "\n" + std::string(kReference);
}

// The help for `topic`, a command's name, or the whole help when it is
// empty; nothing for an unknown name.
std::optional<std::string> help_for(const CommandLine& line,
                                    std::string_view topic) {
  // `help help` gives the whole help as well.
  if (topic.empty() || topic == "help") return overall_help(line);
  const CommandText* text = find_command_text(topic);
  if (!text) return std::nullopt;
  return command_help(line, *text);
}

int report(const Status& status, std::ostream& err) {
  if (status) return kExitOk;
  // A multi-line error gets the prefix on each line.
  for (std::string_view line : lines_of(status.error()))
    err << "velk-pack: " << line << '\n';
  return kExitFailed;
}

// The message, then the usage of its command (the whole usage for `help`
// or no command).
int usage_error(const UsageError& error, std::ostream& err) {
  // `help` and the empty name have no command text, so they get the whole usage and no "--help
  // says more" line.
  bool has_usage = find_command_text(error.command) != nullptr;
  err << "velk-pack: " << error.message << '\n'
      << usage_text(has_usage ? error.command : "");
  if (has_usage)
    err << "'velk-pack " << error.command << " --help' says more.\n";
  return kExitUsage;
}

// Reached only with build, list, verify or extract chosen. No command and `help` both return
// earlier in run_velk_pack, so the last line can only be extract.
Status run_command(const CommandLine& line, std::ostream& out,
                   std::ostream& err, bool err_is_terminal) {
  std::string name = line.command();
  if (name == "build")
    return run_build(line.build_request(), out, err, err_is_terminal);
  if (name == "list")
    return list_installer(line.installer(), out, line.list_options());
  if (name == "verify") return verify_installer(line.installer(), out);
  return extract_installer(line.installer(), line.dir(), out);
}

}  // namespace

int run_velk_pack(const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err, bool err_is_terminal) {
  CommandLine line;
  try {
    line.parse(args);
  } catch (const CLI::CallForHelp&) {
    out << *help_for(line, line.command());
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return usage_error(parse_failure(error, args, line), err);
  }
  // Checked before --version, so a bad combination is reported even when --version is given with a
  // command.
  if (std::optional<UsageError> problem = line.problem())
    return usage_error(*problem, err);
  if (line.version()) {
    out << "velk-pack " << VELK_PACK_VERSION << '\n';
    return kExitOk;
  }
  if (line.command() == "help") {
    std::optional<std::string> help = help_for(line, line.topic());
    // An unknown topic is a usage error with the whole usage.
    if (!help) return usage_error({"unknown command " + line.topic(), ""}, err);
    out << *help;
    return kExitOk;
  }
  return report(run_command(line, out, err, err_is_terminal), err);
}

}  // namespace velk::pack
