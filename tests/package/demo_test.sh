#!/usr/bin/env bash
# `make demo` as a newcomer runs it, into a scratch build folder: it builds
# the launcher's stub and the packer and nothing else (no test program, no
# sanitizer build, no fuzzer: only `make test` needs those), installs the
# packer with its package, and the example built against that install runs
# under Wine. `make test` configures the same two builds the same way, and
# configuring them again rebuilds nothing, so a `make test` after the demo
# builds on what the demo built.
#   demo_test.sh SCRATCH
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
. "$root/tests/host/test_helpers.sh"
rm -rf "$scratch"
mkdir -p "$scratch"
log=$scratch.log
trap 'rm -rf "$scratch" "$log"' EXIT

# A make of its own, not a part of the make that runs the tests (whose
# flags and variables would reach it through the environment).
demo_make() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    make --no-print-directory -C "$root" BUILD_DIR="$scratch" "$@"
}

plan=$(demo_make -n demo)
for tree in host-asan fuzz; do
  if grep -n -- "$tree" <<<"$plan"; then fail "make demo names the $tree build"; fi
done
# The demo's settings for both builds are those of `make test`.
configures=$(grep "^cmake -S \. -B $scratch/" <<<"$plan" || true)
[ "$(wc -l <<<"$configures")" -eq 2 ] || fail "make demo does not configure win and host: $plan"
test_plan=$(demo_make -n test)
while read -r line; do
  grep -qxF -- "$line" <<<"$test_plan" || fail "make test configures otherwise than: $line"
done <<<"$configures"

demo_make demo >"$log" 2>&1 || { cat "$log"; fail "make demo failed"; }
ran() { cat "$log"; fail "$@"; }
grep -q "^Hello, Ada! This greeting was unpacked from the executable." "$log" ||
  ran "the greeter did not greet"
grep -qx "exit code: 3" "$log" || ran "the greeter's exit code is not 3"
[ -x "$scratch/install/bin/veldor-pack" ] || ran "no installed packer"
[ -f "$scratch/install/lib/cmake/VeldorOnefile/VeldorOnefileConfig.cmake" ] ||
  ran "no installed package"
grep -qx "VELDOR_PACK_EXECUTABLE:FILEPATH=$scratch/install/bin/veldor-pack" \
  "$scratch/examples/CMakeCache.txt" || ran "the example was not packed by the installed packer"
# Building showed up in the log: a second run that shows none rebuilt nothing.
grep -qE '^\[ *[0-9]+%\] (Building|Linking)' "$log" || ran "no build steps in the log"

for tree in host-asan fuzz windows-tests; do
  [ ! -e "$scratch/$tree" ] || ran "make demo made $tree"
done
# No test program, test application or packed fixture either: the only
# program the two builds made is the stub (the packer is put beside them).
built=$(cd "$scratch" && find win host -name CMakeFiles -prune -o -type f \
          \( -name '*.exe' -o -name '*.dll' -o -perm -u+x \) -print | sort | tr '\n' ' ')
[ "$built" = "win/src/veldor_stub.exe " ] || ran "make demo built more than the stub: $built"

stamps() { stat -c '%n %Y' "$scratch/veldor-pack" "$scratch/win/src/veldor_stub.exe"; }
before=$(stamps)
demo_make demo >"$log" 2>&1 || ran "make demo failed the second time"
if grep -E '^\[ *[0-9]+%\] (Building|Linking)' "$log"; then
  fail "make demo built again what it had built"
fi
[ "$(stamps)" = "$before" ] || fail "the packer or the stub was written again"
grep -qx "exit code: 3" "$log" || ran "the greeter did not run the second time"
echo "make demo: only the stub and the packer built, the example ran, a second run built nothing"
