/*
 * Ties each package text to the keyword that names its record kind and to the command-line option
 * made from that keyword, and checks the texts a package carries. kTextOptions holds one row per
 * text role, with the option's placeholder and its help. check_title_row and original_texts_note
 * find a Package's text entries through find_text.
 */
#include "tools/package_texts.h"

#include <algorithm>
#include <cctype>

#include "platform/utf8_text.h"
#include "tools/counted.h"

namespace velk::pack {
namespace {

const TextOption kTextOptions[] = {
    {TextRole::Title, "TEXT",
     "the package's title on row 1, in place of the\n"
     "original's product name and version"},
    {TextRole::Description, "TEXT", "the package's description on row 1"},
    {TextRole::Notice, "TEXT", "the notice on row 2"},
    {TextRole::StartName, "NAME", "the name in \"Type NAME <-' to start.\""},
    {TextRole::CompletionLine, "TEXT", "a last line of the package's own"},
};
// Keeps the table in step with the number of package texts: a text role with no row here stops the
// build.
static_assert(std::size(kTextOptions) == kPackageTexts);

// Row 1 after its ten blanks, up to column 79: a line end written after
// column 80 would wrap.
constexpr size_t kTitleRowColumns = 69;
constexpr std::string_view kSeparator = " - ";

const PackageEntry* find_text(const Package& package, TextRole role) {
  RecordKind kind = package_text_kind(role).kind;
  auto found = std::find_if(package.begin(), package.end(),
                            [&](const PackageEntry& e) { return e.kind == kind; });
  // The first entry of the role's kind, or nullptr when the package has none.
  return found == package.end() ? nullptr : &*found;
}

size_t columns(const std::string& text) {
  // Display columns, not bytes, since the limit of row 1 is counted in columns.
  return utf8_columns(text.data(), text.size());
}

}  // namespace

std::span<const TextOption> text_options() { return kTextOptions; }

std::string_view text_keyword(TextRole role) {
  return package_text_kind(role).name;
}

std::string text_option(TextRole role) {
  std::string option = "-";
  for (char c : text_keyword(role)) {
    // Each capital starts a new dash-separated word: a keyword such as "StartName" gives "-", then
    // "-start", then "-name", for "--start-name".
    if (std::isupper(static_cast<unsigned char>(c))) option += '-';
    option += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return option;
}

std::optional<TextRole> text_of_keyword(std::string_view keyword) {
  for (const TextOption& text : kTextOptions) {
    std::string_view name = text_keyword(text.role);
    // The whole keyword must match, ignoring ASCII case: "notice" finds a "Notice" keyword, while
    // "not" finds nothing.
    if (std::equal(name.begin(), name.end(), keyword.begin(), keyword.end(),
                   [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) ==
                            std::tolower(static_cast<unsigned char>(b));
                   }))
      return text.role;
  }
  return std::nullopt;
}

Status check_title_row(const Package& package) {
  const PackageEntry* title = find_text(package, TextRole::Title);
  const PackageEntry* description = find_text(package, TextRole::Description);
  // With either text missing there is no " - " join to measure.
  if (title == nullptr || description == nullptr) return success();
  size_t width =
      columns(title->text) + kSeparator.size() + columns(description->text);
  if (width <= kTitleRowColumns) return success();
  return Error{title->origin + ": the title, \" - \" and the description (" +
               description->origin + ") take " + std::to_string(width) +
               " columns; row 1 has room for " +
               std::to_string(kTitleRowColumns)};
}

std::optional<std::string> original_texts_note(const Package& package) {
  // Any text of the package's own means the note has nothing to say.
  for (const TextOption& text : kTextOptions)
    if (find_text(package, text.role) != nullptr) return std::nullopt;
  std::vector<std::string> options;
  for (const TextOption& text : kTextOptions)
    options.push_back(text_option(text.role));
  return "shows the original's texts (its product name on row 1, its notice "
         "on row 2, \"Type VELK\" at the end); " +
         one_of(options) + " give the package's own";
}

}  // namespace velk::pack
