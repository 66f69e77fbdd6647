#!/usr/bin/env bash
# A run killed under one Wine server leaves its folder, named with its
# parent's process id. Under a fresh server the next start's parent gets
# that very id (every fresh server hands out the same ids in the same
# order), so it finds a live process of the leftover's id: its own. That
# process started after the folder was named, so it owns nothing of it, and
# the start's sweep removes the leftover.
set -euo pipefail
exe=$1
. "$(dirname "$0")/sleeping_probe.sh"
work=$(mktemp -d)
# A prefix of its own, so that its servers come and go while the shared
# one runs on for the other tests: the project's files hard-linked (Wine
# only adds files there), the files Wine rewrites copied, and temporary
# folders of its own (the other tests' come and go meanwhile).
mkdir "$work/prefix"
(cd "$WINEPREFIX" &&
  find drive_c -path 'drive_c/users/*/Temp' -prune -o ! -type d -print0 |
  xargs -0 cp -al --parents -t "$work/prefix")
(cd "$WINEPREFIX" && find drive_c -path 'drive_c/users/*/Temp' -prune -print0 |
  xargs -0 -I{} mkdir -p "$work/prefix/{}")
cp -a "$WINEPREFIX/dosdevices" "$work/prefix/dosdevices"
find "$WINEPREFIX" -maxdepth 1 -type f -exec cp -p {} "$work/prefix/" \;
export WINEPREFIX=$work/prefix
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w 2>/dev/null || true; rm -rf "$work"' EXIT

# The folder's name carries the parent's process id first.
id_of() { basename "$1" | cut -d_ -f2; }

start_sleeping_probe "$exe" 60000 "$work"
leftover=$linux_dir
killed_id=$(id_of "$leftover")
# Every process of the server ends at once: the parent cleans nothing up.
wineserver -k
wineserver -w
wait "$pid" 2>/dev/null || true
[ -d "$leftover" ] || { echo "the killed run left no folder"; exit 1; }
# Past the sweep's margin of ten seconds (Wine takes a folder's last change
# for its creation).
touch -d '-1 hour' "$leftover"

start_sleeping_probe "$exe" 2000 "$work"
live_id=$(id_of "$linux_dir")
wait "$pid"
echo "killed run's parent: id $killed_id; the next start's parent under a fresh server: id $live_id"
[ "$live_id" = "$killed_id" ] ||
  { echo "the fresh server gave the parent another id: the case is not shown"; exit 1; }
[ ! -e "$leftover" ] || { echo "the leftover of the killed run stays: $leftover"; exit 1; }
[ ! -e "$linux_dir" ] || { echo "the second run's own folder stays: $linux_dir"; exit 1; }
