// Which file a path leads to, as the system tells files apart: two paths
// lead to the same file when device and inode agree, whatever links,
// spellings or relative parts lie between them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace velk::pack {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` leads to, through symbolic links; nothing when there is
// none (or it cannot be looked at).
inline std::optional<FileIdentity> file_identity(
    const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace velk::pack
