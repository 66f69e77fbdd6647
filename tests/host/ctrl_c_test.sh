#!/usr/bin/env bash
# Ctrl-C while the packed application runs: the application (which has no
# handler) ends, and the launcher removes the unpack directory. Wine turns
# SIGINT to the process group into a console Ctrl-C event for every process
# in it.
set -euo pipefail
probe=$1
. "$(dirname "$0")/sleeping_probe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start_sleeping_probe "$probe" 60000 "$work"

kill -INT -- "-$pid"
status=0
wait "$pid" || status=$?
if [ -e "$linux_dir" ]; then
  echo "unpack directory $linux_dir left behind after Ctrl-C (launcher status $status)"
  exit 1
fi
echo "Ctrl-C removed $linux_dir (launcher status $status)"
