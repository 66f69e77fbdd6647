#!/usr/bin/env bash
# Packs the example application into one executable and runs it under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build/demo"
exe="$root/build/demo/hello.exe"
"$root/build/veldor-pack" "$root/build/win/examples/hello/app" --main hello.dll -o "$exe"
echo "packed $exe ($(stat -c %s "$exe") bytes); running: hello.exe one \"two words\""
status=0
/usr/lib/wine/wine64 "$exe" one "two words" || status=$?
echo "exit code: $status"
