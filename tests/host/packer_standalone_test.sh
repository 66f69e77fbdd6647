#!/usr/bin/env bash
# The Linux packer is one file: zstd and the C++ runtime are linked in, so a
# copy anywhere needs only the C library (2.35 or newer) and packs in an
# empty environment.
set -euo pipefail
pack=$(realpath "$1")
app_files=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

needed=$(readelf -d "$pack" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $pack"; exit 1; }
unexpected=$(grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' <<<"$needed" || true)
[ -z "$unexpected" ] || { echo "veldor-pack needs more than the C library:"; echo "$unexpected"; exit 1; }

# The oldest C library it runs with: Ubuntu 22.04's 2.35, a common CI image.
newest=$(objdump -T "$pack" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
[ -n "$newest" ] || { echo "no GLIBC_ versions read from $pack"; exit 1; }
[ "$(printf '%s\nGLIBC_2.35\n' "$newest" | sort -V | tail -1)" = GLIBC_2.35 ] ||
  { echo "veldor-pack needs $newest, newer than GLIBC_2.35:"; objdump -T "$pack" | grep "$newest"; exit 1; }

cp "$pack" "$work/veldor-pack"
mkdir "$work/app"
cp -r "$app_files"/. "$work/app/"
cd "$work"
env -i ./veldor-pack app --main probe_app.dll -o out.exe -q
mkdir built
"$pack" app --main probe_app.dll -o built/out.exe -q
cmp out.exe built/out.exe
echo "the copied packer needs only: $(tr '\n' ' ' <<<"$needed")(up to $newest)"
