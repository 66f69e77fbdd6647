#!/usr/bin/env bash
# Installs the packer and its CMake package into BUILD/install, builds the
# example application project against that install in BUILD/examples (it
# packs itself with veldor_add_onefile) and runs the one-file executable
# under Wine.
#   demo.sh [BUILD]   (default build; BUILD/host is the packer's build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
prefix="$build/install"
cmake --install "$build/host" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$build/examples" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/VeldorOnefile/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build/examples" -j"${JOBS:-$(nproc)}"
exe="$build/examples/greeter.exe"
echo
echo "\$ wine greeter.exe --name Ada \"two words\" --exit 3    ($(stat -c %s "$exe") bytes)"
status=0
/usr/lib/wine/wine64 "$exe" --name Ada "two words" --exit 3 || status=$?
echo "exit code: $status"
