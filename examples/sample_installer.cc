// Writes a small sample installer: the stub given as the first argument,
// followed by a payload of a few files, to the path given second.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/writer.h"

// Builds the whole installer in memory, with the payload appended to the same vector as the stub,
// and writes it out once.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velk-sample STUB OUTPUT\n");
    return 2;
  }
  std::ifstream stub_file(argv[1], std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(stub_file)),
                                   std::istreambuf_iterator<char>());
  // An empty vector means a stub that could not be opened or that holds nothing, and both are
  // refused.
  if (bytes.empty()) {
    std::fprintf(stderr, "velk-sample: cannot read the stub %s\n", argv[1]);
    return 1;
  }
  auto text = [](const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
  };
  uint16_t date, time;
  // Every member carries this one fixed stamp, whenever the sample is built.
  velk::pack_stamp({2024, 5, 17, 12, 0, 0}, &date, &time);
  velk::PayloadWriter writer(velk::append_to(bytes), bytes.size());
  writer.mode(velk::RecordKind::Overwrite);
  writer.directory(".");
  writer.file("README.TXT", date, time, text("A sample package.\n"));
  writer.file("VELK", date, time, text("#!/bin/sh\necho 'Hello from VELK.'\n"));
  // Each file lands in the directory named by the latest Directory record, and the closing "."
  // points the destination back at the starting directory.
  writer.directory("DOC");
  writer.file("GUIDE.TXT", date, time, text("Nothing to see yet.\n"));
  writer.directory(".");
  writer.finish();
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
