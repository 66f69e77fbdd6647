#!/usr/bin/env bash
# The installed package used as a stranger would: the host build installed
# into a fresh prefix, which is then moved; a copy of examples/ configured
# with nothing but that prefix and the toolchain file it carries; the greeter
# packed by the installed veldor-pack runs under Wine with its two DLLs, its
# data files, its arguments and its exit code. Then the packer can be
# overridden, and a prefix without a packer is refused at find_package.
#   package_test.sh HOST_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host_build=$1
. "$root/scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/host/test_helpers.sh"

cmake --install "$host_build" --prefix "$work/installed" >/dev/null
# Moved after installing: the package finds its packer relative to itself.
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
cp -r "$root/examples" "$work/src"

configure() {  # configure BUILD_DIR PREFIX [more cmake arguments]
  local build=$1 prefix=$2
  shift 2
  cmake -S "$work/src" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/VeldorOnefile/mingw-w64-x86_64.cmake" "$@"
}

configure "$work/build" "$prefix" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configuring against the installed package failed"; }
# Nothing of this source or build tree is used.
if grep -nF "$root" "$work/build/CMakeCache.txt"; then
  fail "the example's CMakeCache names $root"
fi
grep -qx "VELDOR_PACK_EXECUTABLE:FILEPATH=$prefix/bin/veldor-pack" "$work/build/CMakeCache.txt" ||
  fail "the packer is not the installed one: $(grep VELDOR_PACK_EXECUTABLE "$work/build/CMakeCache.txt")"
cmake --build "$work/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "building the example failed"; }

status=0
# Packed with NO_WILDCARDS: '*' arrives as it is, not as the names of the
# files in this folder.
/usr/lib/wine/wine64 "$work/build/greeter.exe" --name "Ada Lovelace" --exit 3 '*' >"$work/out" 2>"$work/err" || status=$?
expected="argument 1: --name
argument 2: Ada Lovelace
argument 3: --exit
argument 4: 3
argument 5: *
Hello, Ada Lovelace! This greeting was unpacked from the executable."
actual=$(head -n 6 "$work/out" | tr -d '\r')
if [ "$actual" != "$expected" ]; then
  echo "unexpected output:"; cat "$work/out" "$work/err"; exit 1
fi
grep -q '^running from C:\\.*\\onefile_[0-9]*_[0-9]\{6\}_[A-Za-z0-9_-]\{11\}\\greeter.dll' "$work/out" ||
  { echo "no unpack path in:"; cat "$work/out"; exit 1; }
[ "$status" -eq 3 ] || fail "exit status $status, expected 3"

# The function's executable options reached the executable: the greeter's
# icon (both images and the group) and its version information, as an
# independent PE reader sees them.
facts=$(/usr/bin/python3 "$root/tests/host/read_pe.py" "$work/build/greeter.exe")
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
for expected in "resource 3 1 " "resource 3 2 " "resource 14 1 " "version_fixed 65536 0 65536 0 1 " \
                "version_string 040904B0 FileDescription $(hex 'Greeter example')" \
                "version_string 040904B0 FileVersion $(hex '1.0.0.0')" \
                "version_translation 0x0409 0x04b0"; do
  grep -q "^$expected" <<<"$facts" || { echo "$facts"; fail "greeter.exe lacks: $expected"; }
done

# UNPACK_DIR_VARIABLE reached the executable's place record, as the
# installed packer reads it back.
listed=$("$prefix/bin/veldor-pack" --list "$work/build/greeter.exe" --json)
grep -q '^  "unpack_dir_variable": "GREETER_UNPACK_DIR",$' <<<"$listed" ||
  { echo "$listed"; fail "greeter.exe does not name GREETER_UNPACK_DIR"; }

# A file added to DIRECTORY is packed at the next build, and once removed
# it leaves the executable again.
data=$work/src/greeter/data
stage=$work/build/greeter.onefile
echo "added" >"$data/added.txt"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "rebuilding failed"; }
[ -f "$stage/added.txt" ] || fail "a file added to DIRECTORY was not packed"
with_added=$(sha256sum <"$work/build/greeter.exe")
rm "$data/added.txt"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "rebuilding failed"; }
[ ! -e "$stage/added.txt" ] || fail "a file removed from DIRECTORY stays in the executable"
[ "$(sha256sum <"$work/build/greeter.exe")" != "$with_added" ] ||
  fail "the executable was not packed again after a file was removed"

# A misspelt keyword, and a keyword without its value, end configuring with
# a message that names them.
mkdir -p "$work/typo"
cat >"$work/typo/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(typo CXX)
find_package(VeldorOnefile REQUIRED)
add_library(m SHARED m.cc)
veldor_add_onefile(TARGET t MAIN m ${TYPO})
CMAKE
echo 'extern "C" __declspec(dllexport) int run_code() { return 0; }' >"$work/typo/m.cc"
for typo in "EXECUTIONLEVEL;asInvoker|unknown argument(s): EXECUTIONLEVEL asInvoker" \
            "ICON|no value given for ICON" \
            "UNPACK_DIR_VARIABLE|no value given for UNPACK_DIR_VARIABLE" \
            "UNPACKDIR_VARIABLE;APP_DIR|unknown argument(s): UNPACKDIR_VARIABLE APP_DIR"; do
  if cmake -S "$work/typo" -B "$work/typo/build" -DCMAKE_PREFIX_PATH="$prefix" \
       -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/VeldorOnefile/mingw-w64-x86_64.cmake" \
       "-DTYPO=${typo%%|*}" >"$work/typo.log" 2>&1; then
    fail "veldor_add_onefile accepted ${typo%%|*}"
  fi
  grep -qF "${typo#*|}" "$work/typo.log" || { cat "$work/typo.log"; fail "no message naming ${typo%%|*}"; }
  rm -rf "$work/typo/build"
done

# VELDOR_PACK_EXECUTABLE given by the user wins over the package's packer.
cat >"$work/logging-pack" <<EOF
#!/bin/sh
echo "\$@" >>"$work/pack.log"
exec "$prefix/bin/veldor-pack" "\$@"
EOF
chmod +x "$work/logging-pack"
configure "$work/build" "$prefix" -DVELDOR_PACK_EXECUTABLE="$work/logging-pack" >/dev/null
cmake --build "$work/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "building with the user's packer failed"; }
grep -q -- "--main greeter.dll" "$work/pack.log" 2>/dev/null ||
  fail "VELDOR_PACK_EXECUTABLE was not used"

# A prefix without its packer: find_package fails and says where it looked.
cp -r "$prefix" "$work/no-packer"
rm "$work/no-packer/bin/veldor-pack"
if configure "$work/build-no-packer" "$work/no-packer" >"$work/configure.log" 2>&1; then
  fail "a package without veldor-pack was accepted"
fi
grep -q "veldor-pack is not at $work/no-packer/bin/veldor-pack" "$work/configure.log" ||
  { cat "$work/configure.log"; fail "no message naming the missing packer"; }
echo "installed package: example built, packed and ran; override and missing packer handled"
