#include "tools/short_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "payload/format.h"
#include "tools/record_names.h"

namespace velk::pack {
namespace {

constexpr size_t kStemLength = 8;
constexpr size_t kExtensionLength = 3;

std::string capitals(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Letters in capitals, digits and the punctuation FAT keeps; blanks and dots
// dropped; every other character, whatever its length in UTF-8, one '_'.
std::string alias_characters(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) out += '_';  // a lead byte, not a follower
      continue;
    }
    if (std::isalnum(c) != 0)
      out += static_cast<char>(std::toupper(c));
    else if (std::strchr("!#$%&'()-@^_{}~", c) != nullptr)
      out += static_cast<char>(c);
    else if (c != ' ' && c != '.')
      out += '_';
  }
  return out;
}

std::pair<std::string, std::string> split_path(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

std::string joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

}  // namespace

std::string alias_candidate(std::string_view name, int n) {
  size_t dot = name.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot > 0;
  std::string stem =
      alias_characters(has_extension ? name.substr(0, dot) : name);
  std::string extension =
      has_extension ? alias_characters(name.substr(dot + 1)) : "";
  if (stem.empty()) stem = "_";
  std::string tail = "~" + std::to_string(n);
  stem = stem.substr(0, kStemLength - tail.size()) + tail;
  extension = extension.substr(0, kExtensionLength);
  return extension.empty() ? stem : stem + "." + extension;
}

void ShortNames::reserve(std::string_view dir, std::string_view cp437_name) {
  taken_[std::string(dir)].insert(capitals(cp437_name));
}

std::string ShortNames::new_alias(const std::string& dir,
                                  std::string_view name) {
  std::set<std::string>& taken = taken_[dir];
  // The alias is the one of the lowest free counter, as it always was. The
  // candidates of counters with as many digits differ only in the counter,
  // and names that share their first characters share them; each such run
  // remembers below which counter every candidate is taken, so that a
  // folder of files with one long prefix does not try them all again for
  // every file.
  for (int first = 1;; first *= 10) {
    int& free_from = free_from_[{dir, alias_candidate(name, first)}];
    int n = std::max(free_from, first);
    for (; n < first * 10; ++n) {
      std::string alias = alias_candidate(name, n);
      if (taken.insert(alias).second) {
        free_from = n + 1;
        return alias;
      }
    }
    free_from = n;
  }
}

std::string ShortNames::file_name(std::string_view dir, std::string_view name) {
  std::pair<std::string, std::string> key{std::string(dir), std::string(name)};
  auto known = files_.find(key);
  if (known != files_.end()) return known->second;
  std::optional<std::string> fits = fitting_file_name(name);
  std::string record_name = fits ? *fits : new_alias(key.first, name);
  files_.emplace(std::move(key), record_name);
  return record_name;
}

std::string ShortNames::directory_name(std::string_view path) {
  std::string known = known_directory(path);
  if (!known.empty()) return known;
  auto [parent, last] = split_path(path);
  std::string parent_name = parent.empty() ? "" : directory_name(parent);
  std::string nested = joined(parent_name, file_name(parent, last));
  // A part that fits on its own may still be too long to nest.
  if (nested.size() > kMaxNameLength && fitting_file_name(last))
    nested = joined(parent_name, new_alias(parent, last));
  std::string name =
      nested.size() <= kMaxNameLength ? nested : new_alias("", last);
  directories_.emplace(std::string(path), name);
  return name;
}

std::string ShortNames::known_directory(std::string_view path) const {
  if (std::optional<std::string> fits = fitting_path(path)) return *fits;
  auto known = directories_.find(path);
  return known != directories_.end() ? known->second : "";
}

std::string ShortNames::touch_name(std::string_view dir,
                                   std::string_view name) const {
  auto known = files_.find({std::string(dir), std::string(name)});
  return known != files_.end() ? known->second : kNoFile;
}

std::string ShortNames::delete_name(std::string_view path) const {
  auto [parent, last] = split_path(path);
  auto known = files_.find({parent, last});
  std::string parent_name = parent.empty() ? "" : known_directory(parent);
  if (known == files_.end() || (!parent.empty() && parent_name.empty()))
    return kNoFile;
  std::string name = joined(parent_name, known->second);
  return name.size() <= kMaxNameLength ? name : kNoFile;
}

}  // namespace velk::pack
