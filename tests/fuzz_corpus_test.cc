// A fuzz target's seeds, and every input that ever found a bug in it, run
// through the target as a plain test: what a fuzzer found stays fixed in
// every build, with or without clang. A broken promise aborts the target.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <filesystem>

#include "tests/support/test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace velk {
namespace {

TEST(FuzzCorpusTest, EveryKeptInputRunsClean) {
  LLVMFuzzerTestOneInput(nullptr, 0);
  size_t inputs = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(VELK_FUZZ_CORPUS)) {
    // Shown only when the target aborts, to name the input that did it.
    fprintf(stderr, "input %s\n", entry.path().filename().c_str());
    std::string bytes = test::read_file(entry.path());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                           bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "no inputs in " << VELK_FUZZ_CORPUS;
}

}  // namespace
}  // namespace velk
