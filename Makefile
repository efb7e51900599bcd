# Wraps CMake: `make` builds into build/; `make test` runs every test, once
# plainly and once under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/); `make fuzz` runs the fuzz targets (build-fuzz/); `make bench`
# times installs against common archivers. `make demo` builds a sample
# installer and runs it in a fresh directory; it, `make install` (PREFIX,
# DESTDIR) and `make package` (a Debian package) build velk-install and
# velk-pack alone, without the tests and what they need (build-tools/).
# `make demo-windows` runs the sample installer built for Windows under Wine.
BUILD ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TOOLS_BUILD ?= build-tools
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
KEEP ?=

.PHONY: all build build-sanitized test test-sanitized fuzz bench demo deps \
        tools tools-deps install package demo-windows clean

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

# velk-install and velk-pack alone: what a user of velk-pack needs.
tools-deps:
	@sh scripts/install-deps build

# -O2 as the default build has it, without its debugging information: the
# quickest build that is still a fair one to ship.
$(TOOLS_BUILD)/CMakeCache.txt: | tools-deps
	cmake -S . -B $(TOOLS_BUILD) -G Ninja -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
	  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" $(CMAKE_FLAGS)

tools: tools-deps $(TOOLS_BUILD)/CMakeCache.txt
	cmake --build $(TOOLS_BUILD) -j $(JOBS) --target velk-pack

# KEEP=1 keeps the directory the demo installed into.
demo: tools
	@VELK_DEMO_KEEP=$(KEEP) sh examples/run-demo $(TOOLS_BUILD)

# velk-pack and its manual page into $(DESTDIR)$(PREFIX).
install: tools
	DESTDIR="$(DESTDIR)" cmake --install $(TOOLS_BUILD) --prefix "$(PREFIX)"

# A Debian package of the same, in $(TOOLS_BUILD)/.
package: tools
	@sh scripts/install-deps package
	cd $(TOOLS_BUILD) && cpack -G DEB

# Wine and the prefix the tests use come with the full build.
demo-windows: build
	@sh examples/run-demo-windows $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(TOOLS_BUILD)
