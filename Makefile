# The README's two commands: `make demo` and `make test`. Both install what
# is missing first (scripts/setup.sh), then build the launcher for Windows
# (build/win) and the packer for this host (build/host, build/veldor-pack).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Release

.PHONY: all setup build test demo clean

all: build

setup:
	scripts/setup.sh

build: setup
	cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build build/win -j$(JOBS)
	cmake -S . -B build/host -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DVELDOR_PACK_OUTPUT_DIR=$(CURDIR)/build
	cmake --build build/host -j$(JOBS)
	printf 'subdirs("host")\nsubdirs("win")\n' > build/CTestTestfile.cmake

# Native and Windows tests in one CTest run, the Windows ones under Wine.
test: build
	scripts/with-wineserver.sh bash -c 'cd build && ctest --output-on-failure -j$(JOBS)'

demo: build
	scripts/with-wineserver.sh scripts/demo.sh

clean:
	rm -rf build/win build/host build/examples build/veldor-pack build/CTestTestfile.cmake
