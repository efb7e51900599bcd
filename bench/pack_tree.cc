// pack_tree STUB DIR OUT: an installer of every file below DIR, for the
// benchmarks, until the real builder can make them. Each directory gets a
// Directory record with its path from DIR ('\' between levels), parents
// first, then its files; names must already fit the payload (13 bytes).
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/writer.h"

namespace fs = std::filesystem;

namespace {

using Sink = velk::PayloadWriter::Sink;

// Copies `from` to the sink in chunks of up to 1 MiB. It returns false as soon as the sink refuses
// a chunk or a read fails. The single static buffer is reused for every chunk of every call, so a
// sink must be done with each span before it returns.
bool copy_into(FILE* from, const Sink& sink) {
  static unsigned char buffer[1 << 20];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, from)) > 0)
    if (!sink({buffer, got})) return false;
  return !ferror(from);
}

// Takes the file's modification time in local time and packs it with pack_stamp. struct tm counts
// years from 1900 and months from 0, so tm_year 124 and tm_mon 4 become 2024 and 5.
void stamp_of(const fs::path& path, uint16_t* date, uint16_t* time) {
  struct stat info;
  stat(path.c_str(), &info);
  struct tm local;
  localtime_r(&info.st_mtime, &local);
  velk::pack_stamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec},
                   date, time);
}

// directory_entry compares by path, so entries come out sorted by name whatever order the file
// system lists them in.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
  std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), {});
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Writes this directory's Directory record, then each regular file's header and bytes, then each
// subdirectory the same way. A directory's record therefore precedes its files and follows its
// parents' records. Packing stops at the first failure.
bool pack_directory(const fs::path& dir, const std::string& name,
                    velk::PayloadWriter& writer) {
  if (!writer.directory(name)) return false;
  std::vector<fs::directory_entry> entries = sorted_entries(dir);
  for (const auto& entry : entries) {
    if (!entry.is_regular_file()) continue;
    FILE* member = fopen(entry.path().c_str(), "rb");
    if (member == nullptr) return false;
    uint16_t date, time;
    stamp_of(entry.path(), &date, &time);
    bool ok = writer.file_header(entry.path().filename().string(), date, time,
                                 static_cast<uint32_t>(entry.file_size())) &&
              copy_into(member, [&writer](std::span<const unsigned char> b) {
                return writer.data(b);
              });
    fclose(member);
    if (!ok) return false;
  }
  for (const auto& entry : entries) {
    if (!entry.is_directory()) continue;
    std::string child = entry.path().filename().string();
    // Children of the top level "." keep their bare names, and deeper ones are joined with '\',
    // giving DOC and then DOC\SUB.
    if (name != ".") child = name + "\\" + child;
    if (!pack_directory(entry.path(), child, writer)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pack_tree STUB DIR OUT\n");
    return 2;
  }
  FILE* stub = fopen(argv[1], "rb");
  FILE* out = fopen(argv[3], "wb");
  if (stub == nullptr || out == nullptr) {
    perror("pack_tree");
    return 1;
  }
  Sink to_out = [out](std::span<const unsigned char> bytes) {
    return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  };
  uint64_t stub_size = 0;
  bool ok = copy_into(stub, [&](std::span<const unsigned char> bytes) {
    stub_size += bytes.size();
    return to_out(bytes);
  });
  fclose(stub);
  velk::PayloadWriter payload(to_out, stub_size);
  ok = ok && pack_directory(argv[2], ".", payload) && payload.finish();
  // fclose runs even when an earlier step failed, and a close that cannot flush fails the run too.
  ok = fclose(out) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "pack_tree: could not write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
