/*
 * Opens the installer, checks its structure for damage, and prints one "sound" line with its
 * description and any signature only when both steps succeed.
 */
#include "tools/verify_command.h"

#include "tools/installer_file.h"

namespace velk::pack {

Status verify_installer(const std::filesystem::path& installer,
                        std::ostream& out) {
  Result<InstallerFile> file = InstallerFile::open(installer);
  if (!file) return Error{file.error()};
  // A damaged installer returns that status as it is, so nothing is written to out.
  Status undamaged = file->undamaged(kDamageNamedAtMost);
  if (!undamaged) return undamaged;
  std::string signature = file->signature();
  // The signature is added after "; " only when it is non-empty.
  out << installer.string() << ": sound, " << file->describe()
      << (signature.empty() ? "" : "; " + signature) << '\n';
  return success();
}

}  // namespace velk::pack
