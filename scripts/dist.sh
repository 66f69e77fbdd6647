#!/usr/bin/env bash
# Writes the release archives from the builds (`make dist`):
#   OUT/veldor-onefile-VERSION-linux-x86_64.tar.gz  the install of build/host
#   OUT/veldor-onefile-VERSION-windows-x86_64.zip   the install of build/win
# Reproducible: entries sorted, owner 0, every time SOURCE_DATE_EPOCH, or
# else the time of the last commit.
#   dist.sh [OUT [BUILD]]   (default build/dist, and build for the builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/dist}
builds=${2:-$root/build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/host/CMakeCache.txt")
[ -n "$version" ] || { echo "dist: no project version in build/host; run make build" >&2; exit 1; }
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}

mkdir -p "$out"
stage=$(mktemp -d "$out/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
for build in host:linux-x86_64:tar.gz win:windows-x86_64:zip; do
  IFS=: read -r dir platform format <<<"$build"
  name=veldor-onefile-$version-$platform
  cmake --install "$builds/$dir" --prefix "$stage/$name" >/dev/null
  python3 "$root/scripts/make_archive.py" "$stage/$name" "$name" "$out/$name.$format" \
    --mtime "$epoch"
  echo "$out/$name.$format"
done
