# The two commands a user needs: `make test` and `make demo`. Both install the Debian packages
# they miss (as root; otherwise they name them), configure build/ with CMake and build it.
# Every build folder is configured from a preset of CMakePresets.json (default, i386, win32,
# asan, tsan, fuzz, bench), so `cmake --preset NAME` gives the same build by hand; the targets
# here add the packages, the build folder (BUILD and the like may name another) and the run.
# The build tools below run make again; their progress is enough without directory lines.
MAKEFLAGS += --no-print-directory

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

PACKAGES := cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
            nlohmann-json3-dev binutils

# The host application's own platforms, each in a build folder of its own: `make test-i386`
# (32-bit Linux, gcc -m32) and `make test-win32` (32-bit Windows DLLs from the mingw-w64 cross
# compiler, the tests run under wine). Each installs what it needs, configures, builds and
# runs the whole test suite. Benchmarks are measured on the main build only.
BUILD_I386       ?= build-i386
BUILD_WIN32      ?= build-win32
CROSS_CMAKE_ARGS ?=

PACKAGES_I386  := cmake make g++ gcc-multilib g++-multilib libgtest-dev:i386 libcli11-dev \
                  nlohmann-json3-dev binutils
PACKAGES_WIN32 := cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest \
                  libcli11-dev nlohmann-json3-dev wine wine32:i386
WINEPREFIX_WIN32 = $(abspath $(BUILD_WIN32))/wine

.PHONY: all deps configure build test demo bench clean test-i386 configure-win32 test-win32 \
        test-asan test-tsan valgrind fuzz fuzz-long dist dist-check

all: build

deps:
	@tools/ensure-packages $(PACKAGES)
	@tools/ensure-comma-locale

configure: deps
	@cmake --preset default -B $(BUILD) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The browser the report's test opens; without it (not root, no network) that test is skipped.
PACKAGES_BROWSER := chromium

test: build
	@tools/ensure-packages $(PACKAGES_BROWSER) || \
	 echo "make: without chromium the report's browser test is skipped" >&2
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@examples/demo $(BUILD)

# Benchmarks, never run by the tests: a Release build folder of their own, then bench/run (the
# plug-ins against the I/O floor, peak memory, aimhost throughput; see bench/README.md).
BUILD_BENCH ?= build-bench
bench: deps
	@cmake --preset bench -B $(BUILD_BENCH) $(CMAKE_ARGS)
	@cmake --build $(BUILD_BENCH) -j $(JOBS) --target aim_bench aim_bench_tool aimhost
	@bench/run $(BUILD_BENCH)

test-i386:
	@tools/ensure-packages $(PACKAGES_I386)
	@tools/ensure-comma-locale
	@cmake --preset i386 -B $(BUILD_I386) $(CROSS_CMAKE_ARGS)
	@cmake --build $(BUILD_I386) -j $(JOBS)
	@ctest --test-dir $(BUILD_I386) --output-on-failure -j $(JOBS)

# One wine server lives through the whole test run (every test is a program start) and is
# ended afterwards whatever the outcome.
configure-win32:
	@tools/ensure-packages $(PACKAGES_WIN32)
	@cmake --preset win32 -B $(BUILD_WIN32) $(CROSS_CMAKE_ARGS)

test-win32: configure-win32
	@cmake --build $(BUILD_WIN32) -j $(JOBS)
	@tools/wine-run --start-server $(WINEPREFIX_WIN32); \
	 ctest --test-dir $(BUILD_WIN32) --output-on-failure -j $(JOBS); status=$$?; \
	 tools/wine-run --stop-server $(WINEPREFIX_WIN32); exit $$status

# Hardening (README, "Hardening"): the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests that start threads built with ThreadSanitizer, the whole
# suite of the normal build under valgrind memcheck, and the libFuzzer targets of fuzz/ (clang
# 14): `make fuzz` runs each for FUZZ_SECONDS, `make fuzz-long` for FUZZ_LONG_SECONDS or
# FUZZ_RUNS executions, on one core. The sanitizer build also replays the fuzz targets' seed
# corpora as tests (FuzzedDataProvider.h comes with libclang-rt-14-dev).
BUILD_ASAN        ?= build-asan
BUILD_TSAN        ?= build-tsan
BUILD_FUZZ        ?= build-fuzz
FUZZ_SECONDS      ?= 60
FUZZ_LONG_SECONDS ?= 3600
FUZZ_RUNS         ?= 0

test-asan: deps
	@tools/ensure-packages libclang-rt-14-dev
	@cmake --preset asan -B $(BUILD_ASAN) $(CMAKE_ARGS)
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	@ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# Only the programs of the tests labelled "threads" are built (and what they load), and only
# those tests run.
test-tsan: deps
	@cmake --preset tsan -B $(BUILD_TSAN) $(CMAKE_ARGS)
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target threads_tests
	@ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L threads

valgrind: build
	@tools/ensure-packages valgrind python3
	@tests/hardening/valgrind-suite $(BUILD)

fuzz fuzz-long:
	@tools/ensure-packages cmake make clang-14 libclang-rt-14-dev nlohmann-json3-dev
	@cmake --preset fuzz -B $(BUILD_FUZZ)
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers
	@fuzz/run $(BUILD_FUZZ) \
	    $(if $(filter fuzz-long,$@),$(FUZZ_LONG_SECONDS) $(FUZZ_RUNS),$(FUZZ_SECONDS))

# The release (INSTALL.md): `make dist` packs what the main build (Linux, x86-64) and the Win32
# build install into DIST, kalvor-plugins-<version>-win32.zip and
# kalvor-plugins-<version>-linux-x86_64.tar.gz, and the Windows Installer package
# kalvor-plugins-<version>-win32.msi (packaging/, wixl), with a SHA256SUMS file, the same bytes
# on every run from one commit. It builds only the shipped files of each build folder, so it
# reuses whatever `make test` and `make test-win32` built. It refuses a work tree whose tracked
# files differ from the last commit, unless DIST_ALLOW_DIRTY=1. `make dist-check` unpacks both
# archives into empty folders and runs an import from each, the Windows one under wine, against
# the output of the main build; then it installs, upgrades and removes the package under wine
# (tests/dist/msi-test), in the wine prefix DIST_CHECK_WINE, made afresh on every run.
DIST             ?= dist
SHIPPED          := kalvor lorvanto aimhost
DIST_ALLOW_DIRTY ?=
DIST_CHECK_WINE  ?= $(abspath $(BUILD_WIN32))/wine-msi
PACKAGES_MSI     := python3 wixl msitools python3-olefile

dist: configure configure-win32
	@tools/ensure-packages $(PACKAGES_MSI)
	@cmake --build $(BUILD) -j $(JOBS) --target $(SHIPPED)
	@cmake --build $(BUILD_WIN32) -j $(JOBS) --target $(SHIPPED)
	@tools/pack-dist $(if $(filter-out 0,$(DIST_ALLOW_DIRTY)),--allow-dirty) \
	    $(DIST) $(BUILD) $(BUILD_WIN32)

dist-check:
	@tools/ensure-packages $(PACKAGES_WIN32) $(PACKAGES_MSI) unzip tar gzip coreutils
	@tests/dist/smoke-test $(DIST) $(BUILD) $(WINEPREFIX_WIN32)
	@tests/dist/msi-test $(DIST) $(DIST_CHECK_WINE)

clean:
	rm -rf $(BUILD) $(BUILD_I386) $(BUILD_WIN32) $(BUILD_BENCH) $(BUILD_ASAN) $(BUILD_TSAN) \
	       $(BUILD_FUZZ) $(DIST)
