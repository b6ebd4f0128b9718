# SPDX-License-Identifier: MIT
# Thin wrapper around CMake.  `make test` builds everything and runs every
# test; `make demo` round-trips the sample image through both programs;
# `make wasm` builds the WebAssembly package.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench wasm clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@sh tools/demo.sh $(BUILD)

bench: build
	$(BUILD)/bench/bench_codec

# The WebAssembly package (build-wasm/npm), also copied to web/bifax/ for
# the viewer.  Needs Debian's emscripten.
wasm:
	sh wasm/build.sh build-wasm --web

clean:
	rm -rf $(BUILD) build-wasm web/bifax
