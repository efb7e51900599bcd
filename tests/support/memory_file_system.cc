#include "tests/support/memory_file_system.h"

#include <string.h>

#include <stdexcept>

#include "platform/packed_stamp.h"

namespace velk::test {
namespace {

const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return "read";
    case OpenMode::WriteKeep:
      return "keep";
    case OpenMode::WriteTruncate:
      return "truncate";
  }
  return "?";
}

}  // namespace

std::string MemoryFileSystem::normal(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

bool MemoryFileSystem::parent_exists(const std::string& path) const {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  std::string parent = path.substr(0, slash);
  if (parent == "..") return true;  // outside the tree: taken as there
  auto it = nodes_.find(parent);
  return it != nodes_.end() && it->second.directory;
}

MemoryFileSystem::Node* MemoryFileSystem::find(const std::string& path) {
  auto it = nodes_.find(normal(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

MemoryFileSystem::Node* MemoryFileSystem::file_of(FileHandle file) {
  auto it = open_.find(static_cast<intptr_t>(file));
  if (it == open_.end()) return nullptr;
  Node* node = find(it->second.path);
  // A file deleted or replaced while open is gone for this handle.
  return node != nullptr && node->identity == it->second.identity ? node
                                                                    : nullptr;
}

void MemoryFileSystem::write(const std::string& path,
                             const std::string& bytes) {
  Node& node = nodes_[normal(path)];
  node.bytes = bytes;
  node.identity = next_identity_++;
}

void MemoryFileSystem::make_directory(const std::string& path) {
  Node& node = nodes_[normal(path)];
  node.directory = true;
  node.identity = next_identity_++;
}

void MemoryFileSystem::make_read_only(const std::string& path) {
  nodes_.at(normal(path)).read_only = true;
}

bool MemoryFileSystem::exists(const std::string& path) const {
  return nodes_.count(normal(path)) != 0;
}

bool MemoryFileSystem::is_directory(const std::string& path) const {
  auto it = nodes_.find(normal(path));
  return it != nodes_.end() && it->second.directory;
}

const MemoryFileSystem::Node& MemoryFileSystem::node(
    const std::string& path) const {
  auto it = nodes_.find(normal(path));
  if (it == nodes_.end()) throw std::runtime_error("no file " + path);
  return it->second;
}

std::vector<std::string> MemoryFileSystem::calls_starting(
    const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls)
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  return found;
}

bool MemoryFileSystem::path_from_payload(const char* name, char* out,
                                         size_t capacity) {
  size_t length = strlen(name);
  if (length >= capacity) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
  return true;
}

FileHandle MemoryFileSystem::file_open(const char* path, OpenMode mode) {
  std::string key = normal(path);
  Node* node = find(key);
  bool fails = false;
  if (mode == OpenMode::Read) {
    fails = node == nullptr || node->directory;
  } else if (node == nullptr) {
    fails = key.empty() || !parent_exists(key);
    if (!fails) write(key, "");
  } else {
    fails = node->directory || node->read_only;
    if (!fails && mode == OpenMode::WriteTruncate) node->bytes.clear();
  }
  note("open " + key + " " + mode_name(mode) + (fails ? " -> fail" : ""));
  if (fails) return kNoFile;
  intptr_t handle = next_handle_++;
  open_[handle] = {key, find(key)->identity, key == normal(archive_path)};
  return static_cast<FileHandle>(handle);
}

long MemoryFileSystem::file_read_at(FileHandle file, int64_t offset,
                                    void* buffer, size_t count) {
  auto it = open_.find(static_cast<intptr_t>(file));
  Node* node = file_of(file);
  bool archive = it != open_.end() && it->second.archive;
  long got = -1;
  if (node != nullptr && offset >= 0) {
    size_t size = node->bytes.size();
    size_t at = static_cast<size_t>(offset) < size ? static_cast<size_t>(offset)
                                                   : size;
    got = static_cast<long>(count < size - at ? count : size - at);
    if (archive && fault_archive_read) {
      std::optional<long> forced =
          fault_archive_read(++archive_reads_, offset, count);
      if (forced && *forced < got) got = *forced;
    }
    if (got > 0) memcpy(buffer, node->bytes.data() + at, static_cast<size_t>(got));
  }
  note(std::string(archive ? "archive " : "") + "read " +
       std::to_string(count) + " at " + std::to_string(offset) + " -> " +
       std::to_string(got));
  return got;
}

long MemoryFileSystem::file_write(FileHandle file, const void* buffer,
                                  size_t count) {
  Node* node = file_of(file);
  long put = node == nullptr ? -1 : static_cast<long>(count);
  if (node != nullptr && fault_write) {
    std::optional<long> forced = fault_write(++writes_, count);
    if (forced && *forced < put) put = *forced;
  }
  if (put > 0) {
    node->bytes.append(static_cast<const char*>(buffer),
                       static_cast<size_t>(put));
    bytes_written_ += static_cast<uint64_t>(put);
  }
  note("write " + std::to_string(count) + " -> " + std::to_string(put));
  return put;
}

int64_t MemoryFileSystem::file_length(FileHandle file) {
  Node* node = file_of(file);
  return node == nullptr ? -1 : static_cast<int64_t>(node->bytes.size());
}

int MemoryFileSystem::file_close(FileHandle file) {
  return open_.erase(static_cast<intptr_t>(file)) == 1 ? 0 : -1;
}

int MemoryFileSystem::file_set_write_time(FileHandle file, uint16_t date,
                                          uint16_t time) {
  Node* node = file_of(file);
  if (node == nullptr || !stamp_is_possible(date, time)) return -1;
  node->date = date;
  node->time = time;
  return 0;
}

int MemoryFileSystem::path_get_attributes(const char* path) {
  Node* node = find(path);
  if (node == nullptr) return -1;
  return (node->read_only ? kAttrReadOnly : 0) |
         (node->hidden ? kAttrHidden : 0) |
         (node->directory ? kAttrDirectory : 0);
}

int MemoryFileSystem::path_set_attributes(const char* path, int bits) {
  Node* node = find(path);
  note("attributes " + normal(path) + " " + std::to_string(bits));
  if (node == nullptr) return -1;
  node->read_only = (bits & kAttrReadOnly) != 0;
  node->hidden = (bits & kAttrHidden) != 0;
  return 0;
}

int MemoryFileSystem::path_delete(const char* path) {
  Node* node = find(path);
  bool fails = node == nullptr || node->directory;
  note("delete " + normal(path) + (fails ? " -> fail" : ""));
  if (fails) return -1;
  nodes_.erase(normal(path));
  return 0;
}

int MemoryFileSystem::dir_create(const char* path) {
  std::string key = normal(path);
  bool fails = key.empty() || find(key) != nullptr || !parent_exists(key);
  note(std::string("mkdir ") + path + (fails ? " -> fail" : ""));
  if (fails) return -1;
  make_directory(key);
  return 0;
}

int MemoryFileSystem::own_file_delete(const char* path, FileHandle own) {
  auto it = open_.find(static_cast<intptr_t>(own));
  Node* node = find(path);
  bool same = it != open_.end() && node != nullptr &&
              node->identity == it->second.identity;
  note("delete own " + normal(path) + (same ? "" : " -> fail"));
  if (!same) return -1;
  nodes_.erase(normal(path));
  return 0;
}

}  // namespace velk::test
