// How much smaller solid blocks make a tree than zstd frames of one member
// each: the figures behind velk-pack's choice (bench/RESULTS.md). Reads the
// regular files of DIR in the order build --from packs them (a directory's
// files by name, then its subdirectories) and prints the compressed size of
// each layout at LEVEL, with zstd's window capped at 8 MiB as velk-pack
// caps it. Records are left out: they are the same in every layout.
//
//   g++ -O2 -std=c++20 bench/layouts.cc -lzstd -o layouts
//   ./layouts DIR [LEVEL]
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

void scan(const fs::path& dir, std::vector<fs::path>& out) {
  std::vector<fs::path> files, dirs;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    fs::file_status status = entry.symlink_status();
    if (fs::is_regular_file(status)) files.push_back(entry.path());
    if (fs::is_directory(status)) dirs.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  out.insert(out.end(), files.begin(), files.end());
  for (const fs::path& sub : dirs) scan(sub, out);
}

Bytes slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

ZSTD_CCtx* context(int level) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 23);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  return c;
}

// The bytes a frame of `data` alone takes, or its own size when that is
// not smaller (a member that does not shrink is stored).
size_t alone(int level, const Bytes& data) {
  if (data.empty()) return 0;
  ZSTD_CCtx* c = context(level);
  Bytes out(ZSTD_compressBound(data.size()));
  size_t made = ZSTD_compress2(c, out.data(), out.size(), data.data(),
                               data.size());
  ZSTD_freeCCtx(c);
  return std::min(made, data.size());
}

// Feeds `data` to a stream; returns the bytes it made.
size_t feed(ZSTD_CCtx* c, const Bytes& data, ZSTD_EndDirective mode) {
  Bytes out(ZSTD_CStreamOutSize());
  size_t made = 0;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    size_t left = ZSTD_compressStream2(c, &o, &in, mode);
    if (ZSTD_isError(left)) std::exit(1);
    made += o.pos;
    if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return made;
  }
}

// All members in one frame; with `flush`, a block ends with each member,
// so that each member's compressed bytes are its own.
size_t solid(int level, const std::vector<Bytes>& members, bool flush) {
  ZSTD_CCtx* c = context(level);
  size_t made = 0;
  for (const Bytes& data : members)
    made += feed(c, data, flush ? ZSTD_e_flush : ZSTD_e_continue);
  made += feed(c, Bytes(), ZSTD_e_end);
  ZSTD_freeCCtx(c);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: layouts DIR [LEVEL]\n");
    return 2;
  }
  int level = argc > 2 ? std::atoi(argv[2]) : 19;
  std::vector<fs::path> paths;
  scan(argv[1], paths);
  std::vector<Bytes> members;
  size_t raw = 0;
  for (const fs::path& path : paths) {
    members.push_back(slurp(path));
    raw += members.back().size();
  }
  std::printf("%zu files, %zu bytes, level %d\n", members.size(), raw, level);
  auto show = [&](const char* what, auto layout) {
    auto start = std::chrono::steady_clock::now();
    size_t size = layout();
    double seconds = std::chrono::duration<double>(
                         std::chrono::steady_clock::now() - start)
                         .count();
    std::printf("%-34s %11zu bytes  %.3f of the files  %6.1f s\n", what, size,
                double(size) / raw, seconds);
  };
  show("a frame for each member", [&] {
    size_t total = 0;
    for (const Bytes& data : members) total += alone(level, data);
    return total;
  });
  show("solid, a block ends at each member",
       [&] { return solid(level, members, true); });
  show("solid", [&] { return solid(level, members, false); });
}
