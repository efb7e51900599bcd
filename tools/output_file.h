// The file -o names, as a build compares what it reads with it: velk-pack
// never writes over a file it reads, whatever path, hard link or symbolic
// link leads there. The one such file -o may name is an installer from an
// earlier build that a tree holds at -o itself (`velk-pack build --from .
// -o setup`, run again): it is the build's product, not its source, and
// the tree leaves it out. A path where nothing stands yet is free, inside a
// tree too: what the build puts there is such an installer.
#pragma once

#include <filesystem>
#include <optional>

#include "tools/file_identity.h"
#include "tools/result.h"

namespace velk::pack {

// What each refusal of -o ends with.
inline constexpr char kChooseOtherOutput[] =
    "; write the installer to another file";

class OutputFile {
 public:
  // Looks at what stands at `path` now.
  explicit OutputFile(std::filesystem::path path);

  // Whether `file` is the very file -o leads to (never, while nothing
  // stands there).
  bool names(std::optional<FileIdentity> file) const {
    return file && file == identity_;
  }

  // For `file`, a file of a tree that names() says -o leads to: success
  // when it is the installer at -o itself, which the tree leaves out, else
  // an error saying why -o may not replace it (the message names -o; the
  // caller puts `file` in front).
  Status may_replace_tree_file(const std::filesystem::path& file) const;

 private:
  // Whether a regular file at -o itself (not a link) is a velk installer.
  bool is_installer() const;

  std::filesystem::path path_;
  std::optional<FileIdentity> identity_;
};

}  // namespace velk::pack
