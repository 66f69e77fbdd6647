#!/usr/bin/env bash
# A link the application makes inside its unpack folder, to a folder
# outside: the cleanup removes the folder but never what the link points
# at. Wine shows a Linux symbolic link as a folder marked as a reparse point
# (as Windows shows a junction), and no Windows call removes such a link
# while its target holds files: there the link stays, the rest goes.
set -euo pipefail
probe=$1
. "$(dirname "$0")/../../scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/outside/sub"
echo keep > "$work/outside/a.txt"
echo keep > "$work/outside/sub/b.txt"

PROBE_ACTION=sleep:3000 setsid /usr/lib/wine/wine64 "$probe" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do
  grep -q '^sleeping' "$work/out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^sleeping' "$work/out" || { echo "the application did not start"; cat "$work/err"; exit 1; }

# The unpack directory as a Linux path, from the report's hex UTF-16 dll_path.
windows_path=$(sed -n 's/^dll_path //p' "$work/out" | perl -ne 'chomp; print pack("U*", map hex, /..../g)')
dir_windows=${windows_path%\\*}
linux_dir="$WINEPREFIX/drive_c/$(echo "${dir_windows#C:\\}" | tr '\\' '/')"
[ -d "$linux_dir" ] || { echo "unpack directory $linux_dir not found while running"; exit 1; }
ln -s "$work/outside" "$linux_dir/link"

status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "the launcher ended with $status"; cat "$work/err"; exit 1; }
for kept in a.txt sub/b.txt; do
  [ -f "$work/outside/$kept" ] || { echo "the cleanup deleted $kept outside the folder"; exit 1; }
done
if [ -e "$linux_dir" ]; then
  left=$(cd "$linux_dir" && ls -A)
  if [ "$left" != "link" ]; then
    echo "left in the unpack folder besides the link: $left"
    exit 1
  fi
  rm "$linux_dir/link"
  rmdir "$linux_dir"
fi
echo "the folder's files are gone, the linked folder's are kept"
