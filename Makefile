# Thin wrapper over CMake/CTest. `make test` and `make run` work on a fresh Debian machine.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Seconds each fuzzer runs in `make fuzz`.
FUZZ_SECONDS ?= 180

.PHONY: all bootstrap build macos package test test-format test-locks test-release test-asan \
  test-tsan test-fuzz test-macos test-packages test-tools fuzz fuzz-minimize run demo bench \
  samples clean

all: build

bootstrap:
	@scripts/bootstrap

# The release tree's configuration, shared by build and run so that neither reconfigures the other.
RELEASE_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON \
  -DQUORVEX_TEST_SET=programs $(CMAKE_ARGS)

# Release programs in $(BUILD)/bin, with the tests that run them as a user does.
build: bootstrap
	@cmake -S . -B $(BUILD) $(RELEASE_CONFIG) >/dev/null
	@ninja -C $(BUILD) -j $(JOBS)

# quorvex and quorvex-setup for macOS, arm64 and x86_64, built here with zig's toolchain, and the
# macOS distributable laid out and checked (scripts/macos/build).
macos: build
	@JOBS=$(JOBS) scripts/macos/build $(BUILD)

# The distributables in $(BUILD)/package: quorvex-setup with the release quorvex packed beside it
# for this Linux machine, and QUORVEX.app with both macOS archives.
package: build macos
	@ninja -C $(BUILD) -j $(JOBS) package
	@ls -d $(BUILD)/package/*

# Every test, each built once where it finds faults: first the layout of the C++ sources,
# which needs no build; the lock contracts; the release programs through the end-to-end and
# browser tests; every C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer; the
# suites that start threads under ThreadSanitizer; every fuzzer over its committed corpus; both
# programs compiled and linked for both macOS architectures, and their distributable checked;
# last, that every package the build and the scripts used is one that bootstrap installs.
test: test-format test-locks test-release test-asan test-tsan test-fuzz test-macos test-packages

# Each tracked C and C++ source and header of ours laid out as .clang-format says, by
# clang-format 14 (third_party/ keeps its own layout).
test-format: bootstrap
	@scripts/check-format

# clang's thread-safety analysis over the library sources, syntax only (no second build).
test-locks: build
	@scripts/check-locks $(BUILD)

# The real Claude Code and Codex that the end-to-end tests run through the relay (npm, pinned).
test-tools: bootstrap
	@tests/e2e/tools/install

test-release: build test-tools
	@ninja -C $(BUILD) -j $(JOBS) benchmarks
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@QUORVEX_BIN=$(abspath $(BUILD))/bin/quorvex-test tests/browser/run

test-asan: bootstrap test-tools
	@cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_WERROR=ON \
	  -DQUORVEX_SANITIZE="address,undefined" -DQUORVEX_TEST_SET=all >/dev/null
	@ninja -C $(BUILD)/asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
	  ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

test-tsan: bootstrap test-tools
	@cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_WERROR=ON \
	  -DQUORVEX_SANITIZE=thread -DQUORVEX_TEST_SET=threads >/dev/null
	@ninja -C $(BUILD)/tsan -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=0" \
	  ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS)

test-macos: macos

# The trees that make test builds, and the macOS libraries' own.
test-packages: bootstrap
	@scripts/check-packages $(BUILD) $(BUILD)/asan $(BUILD)/tsan $(BUILD)/macos/arm64 \
	  $(BUILD)/macos/x86_64 $(wildcard $(BUILD)/macos/libraries/*/pugixml) $(wildcard $(BUILD)/fuzz)

# Each fuzzer's entry over its committed corpus and regression inputs, without fuzzing: linked
# with a replay driver in the AddressSanitizer tree, whose libraries test-asan has built.
test-fuzz: bootstrap
	@cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_WERROR=ON \
	  -DQUORVEX_SANITIZE="address,undefined" -DQUORVEX_TEST_SET=all >/dev/null
	@ninja -C $(BUILD)/asan -j $(JOBS) fuzzers
	@JOBS=$(JOBS) scripts/fuzz check $(BUILD)/asan/fuzzers

# Builds the fuzzers with clang-16 and libFuzzer and runs each for FUZZ_SECONDS, one after the
# other; new corpus entries stay in $(BUILD)/fuzz/corpus/. See fuzz/README.md.
fuzz: bootstrap
	@JOBS=$(JOBS) scripts/fuzz run $(BUILD)/fuzz $(FUZZ_SECONDS)

# Shrinks each grown corpus to the inputs that add to the committed seeds' coverage.
fuzz-minimize: bootstrap
	@JOBS=$(JOBS) scripts/fuzz minimize $(BUILD)/fuzz

# The development stack: the device and service emulators, the runtime console against them in
# an isolated home, and stand-in claude and codex commands. Ctrl-C stops all of it.
# Only the three programs that dev/run starts are built (dev/tools and dev/emulator/send are
# scripts), and ninja's progress goes to a log that is shown only when the build fails, so that
# the console's address and the guide are what the terminal shows.
RUN_PROGRAMS = quorvex-test tolva-emulator quorvex-service
run: bootstrap
	@cmake -S . -B $(BUILD) $(RELEASE_CONFIG) >/dev/null
	@ninja -C $(BUILD) -j $(JOBS) $(RUN_PROGRAMS) >$(BUILD)/run-build.log 2>&1 || \
	  { cat $(BUILD)/run-build.log >&2; echo "make run: the build failed" >&2; exit 1; }
	@dev/run $(BUILD)

# The local demo console on its simulated device, in an isolated home.
demo: build
	@mkdir -p $(BUILD)/demo-home && chmod 700 $(BUILD)/demo-home
	@$(BUILD)/bin/quorvex --ui-demo --home $(abspath $(BUILD))/demo-home \
	  $(if $(DISPLAY)$(WAYLAND_DISPLAY),,--no-open)

# Benchmarks are built in the release tree, beside the programs they measure.
bench: build
	@ninja -C $(BUILD) -j $(JOBS) benchmarks
	@bench/run $(BUILD)

# Signs the sample configurations in dev/samples again with the development key.
samples: build
	@dev/samples/regenerate $(BUILD)

clean:
	rm -rf $(BUILD)
