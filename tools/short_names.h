// Short names for walkers that know only the original format. A record
// whose name travels in a LongName keeps, in its own name field, an alias
// that such a walker can use without harm: code page 437, at most 13
// characters, unique among the package's names in the directory where that
// walker puts it (FAT-style, "SUBTRE~1"). Records that must not act there
// hold a name that does nothing instead.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace velk::pack {

// What a long Execute record holds: a command that does nothing.
inline constexpr char kNoCommand[] = ":";
// What a Touch or Delete of a name the package never installed holds: no
// system opens or deletes "." as a file.
inline constexpr char kNoFile[] = ".";

// Directories are UTF-8 parts joined by '/', "" for the install directory.
class ShortNames {
 public:
  // Notes a name that a record holds as it is (code page 437) in `dir`, so
  // that no alias takes it. Every such name is noted before the first alias
  // is made.
  void reserve(std::string_view dir, std::string_view cp437_name);

  // The name a File record for `name` in `dir` holds: `name` itself in
  // code page 437 when it fits, else an alias; the same every time.
  std::string file_name(std::string_view dir, std::string_view name);
  // The name a Directory record for `path` holds: the path itself when it
  // fits, else the parent's name, a backslash and an alias of the last part
  // when that fits, else an alias of its own in the install directory.
  std::string directory_name(std::string_view path);
  // For a Touch of a long `name` in `dir`: the name the package installs
  // that file under, or a name that does nothing.
  std::string touch_name(std::string_view dir, std::string_view name) const;
  // For a Delete of a long `path`: where the package installs that file
  // for an older walker, when that fits, or a name that does nothing.
  std::string delete_name(std::string_view path) const;

 private:
  // A new alias made from `name`, unique in `dir`, noted there.
  std::string new_alias(const std::string& dir, std::string_view name);
  // What a Directory record for `path` holds, without making an alias;
  // empty when it has none yet.
  std::string known_directory(std::string_view path) const;

  std::map<std::string, std::set<std::string>> taken_;  // in capitals
  // For a directory and the first candidate of a width of counter (its
  // "~1", its "~10", ...): every counter of that width below the value has
  // a candidate that is taken.
  std::map<std::pair<std::string, std::string>, int> free_from_;
  std::map<std::pair<std::string, std::string>, std::string> files_;
  std::map<std::string, std::string, std::less<>> directories_;
};

// The alias made from `name` with the counter `n`: "LONGNA~1.TXT".
std::string alias_candidate(std::string_view name, int n);

}  // namespace velk::pack
