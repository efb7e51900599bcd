// `velk-pack verify`: the structure check the installer itself makes before
// it acts, with the precise place and reason of any damage.
#pragma once

#include <filesystem>
#include <ostream>

#include "tools/result.h"

namespace velk::pack {

// Says "INSTALLER: sound, ..." on `out`; an error says what is damaged.
Status verify_installer(const std::filesystem::path& installer,
                        std::ostream& out);

}  // namespace velk::pack
