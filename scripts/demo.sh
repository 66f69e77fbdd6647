#!/usr/bin/env bash
# Builds the example application project, which packs itself with
# veldor_add_onefile, and runs the one-file executable under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root/examples" -B "$root/build/examples" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELDOR_PACK_EXECUTABLE="$root/build/veldor-pack" >/dev/null
cmake --build "$root/build/examples" -j"$(nproc)"
exe="$root/build/examples/greeter.exe"
echo
echo "\$ wine greeter.exe --name Ada \"two words\" --exit 3    ($(stat -c %s "$exe") bytes)"
status=0
/usr/lib/wine/wine64 "$exe" --name Ada "two words" --exit 3 || status=$?
echo "exit code: $status"
