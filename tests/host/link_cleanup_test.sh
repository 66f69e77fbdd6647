#!/usr/bin/env bash
# Links the application makes inside its unpack folder, to a folder and to
# a file outside: the cleanup removes the folder but never what a link
# points at. Wine shows a Linux symbolic link to a folder as a folder marked
# as a reparse point (as Windows shows a junction), and no Windows call
# removes such a link while its target holds files; a link to a file Wine
# follows even when asked to open the link itself, so the cleanup, seeing a
# file whose system name is another's, leaves it. There the links stay, the
# rest goes.
# A link named like an unpack folder in the temporary folder is no
# leftover: a later start's sweep leaves it and what it points at alone.
set -euo pipefail
probe=$1
. "$(dirname "$0")/sleeping_probe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/outside/sub"
echo keep > "$work/outside/a.txt"
echo keep > "$work/outside/sub/b.txt"

start_sleeping_probe "$probe" 3000 "$work"
ln -s "$work/outside" "$linux_dir/link"
ln -s "$work/outside/a.txt" "$linux_dir/file_link"

status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "the launcher ended with $status"; cat "$work/err"; exit 1; }
for kept in a.txt sub/b.txt; do
  [ -f "$work/outside/$kept" ] || { echo "the cleanup deleted $kept outside the folder"; exit 1; }
done
if [ -e "$linux_dir" ]; then
  left=$(cd "$linux_dir" && ls -A | tr '\n' ' ')
  if [ "$left" != "file_link link " ]; then
    echo "left in the unpack folder besides the links: $left"
    exit 1
  fi
  rm "$linux_dir/link" "$linux_dir/file_link"
  rmdir "$linux_dir"
fi

temp_dir=$(dirname "$linux_dir")
decoy="$temp_dir/onefile_1_123456_AbCdEfGhIjK"
ln -s "$work/outside" "$decoy"
trap 'rm -f "$decoy"; rm -rf "$work"' EXIT
sleep 11  # past the sweep's margin for a folder's age
start_sleeping_probe "$probe" 2000 "$work"
wait "$pid"
[ -L "$decoy" ] || { echo "the sweep removed a link named like an unpack folder"; exit 1; }
for kept in a.txt sub/b.txt; do
  [ -f "$work/outside/$kept" ] || { echo "the sweep deleted $kept through a link"; exit 1; }
done
echo "the folder's files are gone, the linked folder's are kept, the link in %TEMP% stays"
