#include "tools/output_file.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "tools/file_io.h"
#include "tools/installer_file.h"

namespace velk::pack {
namespace {

namespace fs = std::filesystem;

// Where the name `path` itself stands: its directory as the system finds it
// (through links and ".." parts) and its last part as given, so that two
// spellings of one name compare equal and a link never equals what it
// leads to. Nothing when the directory cannot be found.
std::optional<fs::path> place_of(const fs::path& path) {
  std::error_code failed;
  fs::path directory = fs::canonical(
      path.has_parent_path() ? path.parent_path() : fs::path("."), failed);
  if (failed) return std::nullopt;
  return directory / path.filename();
}

}  // namespace

OutputFile::OutputFile(fs::path path)
    : path_(std::move(path)), identity_(file_identity(path_)) {}

Status OutputFile::may_replace_tree_file(const fs::path& file) const {
  std::optional<fs::path> place = place_of(file);
  if (!place || place != place_of(path_))
    return Error{"-o " + path_.string() + " names this file by another path" +
                 kChooseOtherOutput};
  if (!is_installer())
    return Error{"-o " + path_.string() +
                 " names this file, which the build packs and which is not a "
                 "velk installer" +
                 kChooseOtherOutput};
  return success();
}

bool OutputFile::is_installer() const {
  struct stat info;
  if (::lstat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  Result<InputFile> input = InputFile::open(path_, "the installer");
  if (!input) return false;
  // A payload of no records is what any file ending in four bytes that
  // count its length looks like.
  PayloadCheck check = check_installer(input->fd());
  return check.sound() && check.records > 0;
}

}  // namespace velk::pack
