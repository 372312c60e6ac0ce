# The two commands a user needs: `make test` and `make demo`. Both install the Debian packages
# they miss (as root; otherwise they name them), configure build/ with CMake and build it.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

PACKAGES := cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
            nlohmann-json3-dev binutils

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@tools/ensure-packages $(PACKAGES)
	@tools/ensure-comma-locale

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@examples/demo $(BUILD)

clean:
	rm -rf $(BUILD)
