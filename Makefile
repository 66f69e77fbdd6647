# The README's two commands: `make demo` and `make test`. Both install what
# is missing first (scripts/setup.sh), then build the launcher for Windows
# (build/win) and the packer for this host (build/host, build/veldor-pack),
# which also stages the Windows tests in build/windows-tests, the packer
# again with AddressSanitizer and UndefinedBehaviorSanitizer for its tests
# (build/host-asan), and the payload fuzzer (build/fuzz). `make
# windows-tests` builds only the first two, for the Windows workflow.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Release
# Length of `make fuzz`, and of the fuzz run inside `make test`.
FUZZ_SECONDS ?= 3600
FUZZ_TEST_SECONDS ?= 60
# Where `make install` puts the packer and its CMake package.
PREFIX ?= /usr/local
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: all setup build windows-tests windows-bench test demo install dist bench fuzz clean

all: build

setup:
	scripts/setup.sh

# The Windows builds and the staged Windows tests: what both `make build` and
# `make windows-tests` begin with.
define build_windows_tests
	cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build build/win -j$(JOBS)
	cmake -S . -B build/host -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DVELDOR_PACK_OUTPUT_DIR=$(CURDIR)/build -DVELDOR_WINDOWS_TESTS_DIR=$(CURDIR)/build/windows-tests
	cmake --build build/host -j$(JOBS) --target veldor-pack windows_tests
endef

# Only what the Windows workflow ships (build/windows-tests, and the release
# archives' inputs for `scripts/dist.sh`), with only the packages it needs:
# no Wine, sanitizer build, fuzzer or test tools.
windows-tests:
	scripts/setup.sh --build-only
	$(build_windows_tests)

build: setup
	$(build_windows_tests)
	cmake --build build/host -j$(JOBS)
	cmake -S . -B build/host-asan -DCMAKE_BUILD_TYPE=Debug -DVELDOR_PACKER_ONLY=ON \
	  -DVELDOR_PACK_STATIC_RUNTIME=OFF \
	  -DVELDOR_TEST_PREFIX=asan. -DCMAKE_CXX_FLAGS="$(SANITIZE) -O1 -Wno-maybe-uninitialized" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build build/host-asan -j$(JOBS) --target packer_tests
	cmake -S fuzz -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ_TEST_SECONDS=$(FUZZ_TEST_SECONDS)
	cmake --build build/fuzz -j$(JOBS)
	printf 'subdirs("host")\nsubdirs("host-asan")\nsubdirs("fuzz")\n' > build/CTestTestfile.cmake

# Native and Windows tests in one CTest run; the Windows ones (in build/host)
# run build/windows-tests/run-tests.cmd under Wine.
test: build
	scripts/with-wineserver.sh bash -c 'cd build && ctest --output-on-failure -j$(JOBS)'

demo: build
	scripts/with-wineserver.sh scripts/demo.sh

# bin/veldor-pack, the CMake package (lib/cmake/VeldorOnefile), README and
# licence texts (share/doc/veldor-onefile) under PREFIX.
install: build
	cmake --install build/host --prefix $(PREFIX)

# build/dist/veldor-onefile-<version>-linux-x86_64.tar.gz and
# -windows-x86_64.zip: the installed trees of build/host and build/win.
dist: build
	scripts/dist.sh $(CURDIR)/build/dist

# The benchmark (bench/README.md): installs NSIS, the peer it is compared
# with, then builds, packs and measures under Wine; results in bench/results.
bench:
	scripts/setup.sh nsis python3
	$(MAKE) build
	scripts/with-wineserver.sh python3 bench/run.py $(BENCH_ARGS)

# The benchmark's medium tree, packed and ready to be measured on a Windows
# machine (build/windows-bench, run-bundle.cmd there; bench/README.md), for
# the Windows workflow: built like `make windows-tests`, with NSIS for the
# peers and the tools the packing floor needs.
windows-bench: windows-tests
	scripts/setup.sh --build-only nsis zstd
	cmake --build build/host -j$(JOBS) --target pack_floor attach_payload
	python3 bench/run.py --trees medium --windows-bundle build/windows-bench $(BENCH_ARGS)

# A long fuzz run of the payload reader (fuzz/README.md); the corpus in
# build/fuzz/corpus grows from run to run, failing inputs go to
# build/fuzz/artifacts.
fuzz: build
	fuzz/run_fuzzer.sh long build/fuzz/payload_fuzzer $(FUZZ_SECONDS) build/fuzz/corpus \
	  build/fuzz/artifacts build/host/fixtures/stream build/fuzz/seeds/packer fuzz/regressions

clean:
	rm -rf build/win build/host build/host-asan build/fuzz build/examples build/veldor-pack \
	  build/CTestTestfile.cmake build/windows-tests build/windows-bench build/install build/dist
