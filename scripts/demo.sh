#!/usr/bin/env bash
# Installs the packer and its CMake package into build/install, builds the
# example application project against that install (it packs itself with
# veldor_add_onefile) and runs the one-file executable under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$root/build/install"
cmake --install "$root/build/host" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$root/build/examples" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/VeldorOnefile/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$root/build/examples" -j"$(nproc)"
exe="$root/build/examples/greeter.exe"
echo
echo "\$ wine greeter.exe --name Ada \"two words\" --exit 3    ($(stat -c %s "$exe") bytes)"
status=0
/usr/lib/wine/wine64 "$exe" --name Ada "two words" --exit 3 || status=$?
echo "exit code: $status"
