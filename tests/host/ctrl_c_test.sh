#!/usr/bin/env bash
# Ctrl-C while the packed application runs: the launcher ends the child and
# removes the unpack directory. Wine turns SIGINT to the process group into
# a console Ctrl-C event for every process in it.
set -euo pipefail
probe=$1
. "$(dirname "$0")/../../scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PROBE_ACTION=sleep:60000 setsid /usr/lib/wine/wine64 "$probe" >"$work/out" 2>"$work/err" &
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

kill -INT -- "-$pid"
status=0
wait "$pid" || status=$?
if [ -e "$linux_dir" ]; then
  echo "unpack directory $linux_dir left behind after Ctrl-C (launcher status $status)"
  exit 1
fi
echo "Ctrl-C removed $linux_dir (launcher status $status)"
