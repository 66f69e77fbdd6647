#!/usr/bin/env bash
# Ctrl-C in the middle of a large unpack, with the run's folder renamed
# away the moment it appears and a link to a folder outside put at its
# name: every file goes into the folder the launcher made and holds,
# wherever it went, none through the link; the unpack stops at the event.
# From Linux the rename succeeds even while Wine holds the folder, which a
# Windows process of the user's could only do once the launcher lets go of
# it: a harder case than Windows allows.
set -euo pipefail
exe=$1
. "$(dirname "$0")/../../scripts/wine-env.sh"
work=$(mktemp -d)
mkdir "$work/outside"
link=""
trap 'rm -f "$link"; rm -rf "$work" "${link:-/nonexistent}.away"' EXIT

temp_windows=$(/usr/lib/wine/wine64 cmd /c 'echo %TEMP%' | tr -d '\r')
temp_dir="$WINEPREFIX/drive_c/$(echo "${temp_windows#C:\\}" | tr '\\' '/')"
[ -d "$temp_dir" ] || { echo "no temporary folder at $temp_dir"; exit 1; }
before=$(ls -d "$temp_dir"/onefile_* 2>/dev/null || true)

setsid /usr/lib/wine/wine64 "$exe" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 2000); do
  for dir in "$temp_dir"/onefile_*; do
    [ -d "$dir" ] && [ ! -L "$dir" ] || continue
    grep -qxF "$dir" <<<"$before" && continue
    link=$dir
    break 2
  done
  sleep 0.005
done
[ -n "$link" ] || { echo "no unpack folder appeared"; cat "$work/err"; exit 1; }
mv "$link" "$link.away"
ln -s "$work/outside" "$link"

# Interrupted once the unpack is well under way, wherever it writes.
for _ in $(seq 1000); do
  kill -0 "$pid" 2>/dev/null || break
  [ "$(find "$link.away" "$work/outside" -type f | wc -l)" -ge 100 ] && break
  sleep 0.01
done
kill -INT -- "-$pid" 2>/dev/null || echo "the launcher had ended before Ctrl-C"
status=0
wait "$pid" || status=$?

written=$(find "$link.away" -type f | wc -l)
outside=$(find "$work/outside" -mindepth 1 | wc -l)
echo "launcher status $status; $written files in the folder it made, $outside entries outside"
[ "$outside" -eq 0 ] || { echo "files were written through the link:"; find "$work/outside" | head -10 || true; exit 1; }
[ "$written" -ge 100 ] || { echo "the unpack did not get under way"; cat "$work/err"; exit 1; }
# The big tree holds 3,000 files and more: an unpack that went on to the
# end did not stop at the event.
[ "$written" -lt 3000 ] || { echo "the unpack went on after Ctrl-C"; exit 1; }
