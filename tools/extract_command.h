// `velk-pack extract`: puts a package's files into a directory the way a
// fresh installation would, so that a user can look inside an installer
// without trusting it. It runs no command and deletes nothing; modes and
// CONFIG.DAT play no part, so later records win. A name that would lead out
// of the directory is refused, and so is a symbolic link on the way.
#pragma once

#include <filesystem>
#include <ostream>

#include "tools/result.h"

namespace velk::pack {

// A damaged installer is refused before anything is written. Records that
// cannot be carried out are all named in the error, one a line; the others
// are still carried out.
Status extract_installer(const std::filesystem::path& installer,
                         const std::filesystem::path& dir, std::ostream& out);

}  // namespace velk::pack
