#!/usr/bin/env bash
# The example application project, built with veldor_add_onefile in a build
# tree of its own, runs under Wine: its two DLLs and its data files are
# found, its arguments arrive, its exit code comes back.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
pack=$1
. "$root/scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root/examples" -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELDOR_PACK_EXECUTABLE="$pack" >/dev/null
cmake --build "$work/build" >/dev/null

status=0
/usr/lib/wine/wine64 "$work/build/greeter.exe" --name "Ada Lovelace" --exit 3 >"$work/out" 2>"$work/err" || status=$?
expected="argument 1: --name
argument 2: Ada Lovelace
argument 3: --exit
argument 4: 3
Hello, Ada Lovelace! This greeting was unpacked from the executable."
actual=$(head -n 5 "$work/out" | tr -d '\r')
if [ "$actual" != "$expected" ]; then
  echo "unexpected output:"; cat "$work/out" "$work/err"; exit 1
fi
grep -q '^running from C:\\.*\\onefile_[0-9]*_[0-9]\{6\}_[A-Za-z0-9_-]\{11\}\\greeter.dll' "$work/out" ||
  { echo "no unpack path in:"; cat "$work/out"; exit 1; }
[ "$status" -eq 3 ] || { echo "exit status $status, expected 3"; exit 1; }
echo "example project built and ran"
