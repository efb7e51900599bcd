// A small tmpfs mounted for an object's lifetime: a disk that runs full.
// Mounting needs root; mounted() says whether it worked here.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace velk::test {

class SmallDisk {
 public:
  // `size` as mount takes it: "64k", "4m".
  SmallDisk(const std::filesystem::path& at, const std::string& size)
      : at_(at) {
    std::filesystem::create_directory(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0,
                     ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Frees space: the disk gets `size` in all, its files stay.
  bool resize(const std::string& size) {
    return mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT,
                 ("size=" + size).c_str()) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace velk::test
