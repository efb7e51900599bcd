#include "tools/verify_command.h"

#include "tools/installer_file.h"

namespace velk::pack {
namespace {

// Enough names to act on; a block damaged early names few more.
constexpr size_t kNamedAtMost = 20;

}  // namespace

Status verify_installer(const std::filesystem::path& installer,
                        std::ostream& out) {
  Result<InstallerFile> file = InstallerFile::open(installer);
  if (!file) return Error{file.error()};
  std::vector<MemberDamage> damage = file->damage(kNamedAtMost);
  if (!damage.empty()) {
    std::string lines = installer.string() + ": damaged:";
    for (const MemberDamage& d : damage) lines += "\n  " + d.what;
    return Error{lines};
  }
  std::string signature = file->signature();
  out << installer.string() << ": sound, " << file->describe()
      << (signature.empty() ? "" : "; " + signature) << '\n';
  return success();
}

}  // namespace velk::pack
