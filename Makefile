# SPDX-License-Identifier: MIT
# Thin wrapper around CMake.  `make test` builds everything and runs every
# test; `make demo` round-trips the sample image through both programs.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench clean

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

clean:
	rm -rf $(BUILD)
