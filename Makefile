# Wraps CMake: `make` builds into build/; `make test` runs every test, once
# plainly and once under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/); `make fuzz` runs the fuzz targets (build-fuzz/); `make bench`
# times installs against common archivers; `make demo` builds a sample
# installer and runs it in a fresh directory; `make demo-windows` does the
# same with the installer built for Windows, run under Wine.
BUILD ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build build-sanitized test test-sanitized fuzz bench demo demo-windows deps clean

all: build

# What the build and the tests need, installed when missing (as root).
deps:
	@sh scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVELK_SANITIZE=ON $(CMAKE_FLAGS)

build-sanitized: deps $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test: build build-sanitized
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@sh scripts/sanitized-tests $(SANITIZE_BUILD) $(JOBS)

test-sanitized: build-sanitized
	@sh scripts/sanitized-tests $(SANITIZE_BUILD) $(JOBS)

# Every fuzz target for FUZZ_SECONDS each, built with clang.
fuzz:
	@sh scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVELK_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@sh fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Timings against common archivers; prints a table (see bench/RESULTS.md).
bench: build
	@sh scripts/install-deps bench
	@bash bench/run $(BUILD)

demo: build
	@sh examples/run-demo $(BUILD)

demo-windows: build
	@sh examples/run-demo-windows $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
