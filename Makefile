# The README's two commands: `make demo` and `make test`. Both install what
# is missing first (scripts/setup.sh). `make demo` then builds only what it
# shows: the launcher's stub for Windows (build/win) and the packer for this
# host (build/host, build/veldor-pack), which it installs with its CMake
# package. `make test` builds all of both builds in the same folders, with
# the same settings, so it reuses what the demo built; and besides them the
# staged Windows tests (build/windows-tests), the packer again with
# AddressSanitizer and UndefinedBehaviorSanitizer for its tests
# (build/host-asan), and the payload fuzzer (build/fuzz). `make
# windows-tests` builds the Windows build and the staged tests only, for the
# Windows workflow.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Release
# Length of `make fuzz`, and of the fuzz run inside `make test`.
FUZZ_SECONDS ?= 3600
FUZZ_TEST_SECONDS ?= 60
# Where `make install` puts the packer and its CMake package.
PREFIX ?= /usr/local
# Where the builds go; the demo's test builds into a scratch folder. `make
# bench` and `make windows-bench` use build/ whatever it says.
BUILD_DIR ?= build
B := $(abspath $(BUILD_DIR))
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: all setup build windows-tests windows-bench test demo install dist bench fuzz clean

all: build

setup:
	scripts/setup.sh

# The launcher for Windows, then the packer for this host, which carries the
# launcher's stub: $(call build_packer,WINDOWS_TARGETS,HOST_TARGETS), all of
# the Windows build when WINDOWS_TARGETS is empty. The settings are the same
# for every caller, so that no caller's configuring rebuilds another's work.
define build_packer
	cmake -S . -B $(B)/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(B)/win -j$(JOBS)$(if $(1), --target $(1))
	cmake -S . -B $(B)/host -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELDOR_WIN_BUILD_DIR=$(B)/win \
	  -DVELDOR_PACK_OUTPUT_DIR=$(B) -DVELDOR_WINDOWS_TESTS_DIR=$(B)/windows-tests
	cmake --build $(B)/host -j$(JOBS) --target $(2)
endef

# The Windows builds and the staged Windows tests: what both `make build` and
# `make windows-tests` begin with.
build_windows_tests = $(call build_packer,,veldor-pack windows_tests)

# Only what the Windows workflow ships (build/windows-tests, and the release
# archives' inputs for `scripts/dist.sh`), with only the packages it needs:
# no Wine, sanitizer build, fuzzer or test tools.
windows-tests:
	scripts/setup.sh --build-only
	$(build_windows_tests)

build: setup
	$(build_windows_tests)
	cmake --build $(B)/host -j$(JOBS)
	cmake -S . -B $(B)/host-asan -DCMAKE_BUILD_TYPE=Debug -DVELDOR_PACKER_ONLY=ON \
	  -DVELDOR_PACK_STATIC_RUNTIME=OFF \
	  -DVELDOR_TEST_PREFIX=asan. -DCMAKE_CXX_FLAGS="$(SANITIZE) -O1 -Wno-maybe-uninitialized" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(B)/host-asan -j$(JOBS) --target packer_tests
	cmake -S fuzz -B $(B)/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ_TEST_SECONDS=$(FUZZ_TEST_SECONDS) \
	  -DVELDOR_PACK=$(B)/veldor-pack -DVELDOR_STREAM_FIXTURES=$(B)/host/fixtures/stream
	cmake --build $(B)/fuzz -j$(JOBS)
	printf 'subdirs("host")\nsubdirs("host-asan")\nsubdirs("fuzz")\n' > $(B)/CTestTestfile.cmake

# Native and Windows tests in one CTest run; the Windows ones (in build/host)
# run build/windows-tests/run-tests.cmd under Wine.
test: build
	scripts/with-wineserver.sh bash -c 'cd $(B) && ctest --output-on-failure -j$(JOBS)'

# Only the launcher's stub and the packer, which is all the install and the
# example take, with only the packages they and Wine need.
demo:
	scripts/setup.sh --demo
	$(call build_packer,veldor_stub,veldor-pack)
	JOBS=$(JOBS) scripts/with-wineserver.sh scripts/demo.sh $(B)

# bin/veldor-pack, the CMake package (lib/cmake/VeldorOnefile), README and
# licence texts (share/doc/veldor-onefile) under PREFIX.
install: build
	cmake --install $(B)/host --prefix $(PREFIX)

# build/dist/veldor-onefile-<version>-linux-x86_64.tar.gz and
# -windows-x86_64.zip: the installed trees of build/host and build/win.
dist: build
	scripts/dist.sh $(B)/dist $(B)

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
	fuzz/run_fuzzer.sh long $(B)/fuzz/payload_fuzzer $(FUZZ_SECONDS) $(B)/fuzz/corpus \
	  $(B)/fuzz/artifacts $(B)/host/fixtures/stream $(B)/fuzz/seeds/packer fuzz/regressions

clean:
	rm -rf $(addprefix $(B)/,win host host-asan fuzz examples veldor-pack CTestTestfile.cmake \
	  windows-tests windows-bench install dist)
