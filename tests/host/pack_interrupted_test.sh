#!/usr/bin/env bash
# An interrupted packer leaves nothing behind: veldor-pack ended by Ctrl-C,
# a closed terminal, kill or even SIGKILL (which no handler sees: its
# temporary output has no name until it is complete) while it compresses
# writes no OUT, leaves no temporary file, and ends as the signal would end
# it. The Windows
# packer under Wine, ended by Ctrl-C or killed outright, leaves nothing
# either (its temporary file is marked for deletion until it is complete).
#   pack_interrupted_test.sh LINUX_PACKER WINDOWS_PACKER PROBE_DIR
set -euo pipefail
pack=$(realpath "$1")
pack_exe=$(realpath "$2")
probe_dir=$(realpath "$3")
. "$(dirname "$0")/test_helpers.sh"
begin_wine_test
# Job control: background jobs get their own process group, and SIGINT is
# not ignored in them as it otherwise is in a script's background jobs.
set -m

mkdir "$work/app"
cp "$probe_dir"/*.dll "$work/app/"
# Slow to compress at level 19: it takes many seconds, so the signal
# arrives while the temporary output is being written.
head -c 24000000 /dev/urandom | base64 >"$work/app/data.txt"

# Whether process PID holds a file open inside folder DIR: the temporary
# output, which on Linux has no name there until it is complete.
writing_into() {  # writing_into PID DIR
  local link
  for link in /proc/"$1"/fd/*; do
    case $(readlink "$link" 2>/dev/null) in "$2"/*) return 0 ;; esac
  done
  return 1
}

# Starts a packer into a fresh OUT folder, waits until it writes its
# temporary output, sends the signal, and checks the end.
interrupt() {  # interrupt LABEL SIGNAL EXPECTED_STATUS KILL_GROUP PACKER...
  local label=$1 signal=$2 expected=$3 group=$4
  shift 4
  local out="$work/out-$label"
  mkdir "$out"
  "$@" "$work/app" --main probe_app.dll -o "$out/app.exe" --level 19 -q 2>"$work/$label.err" &
  local pid=$!
  # Twice: the first file may be the one the packer makes and drops at
  # once to see that OUT's folder takes a new file.
  local waited=0 round
  for round in 1 2; do
    until writing_into "$pid" "$out"; do
      sleep 0.1
      waited=$((waited + 1))
      [ "$waited" -lt 300 ] || { kill -KILL "$pid" 2>/dev/null; fail "$label: no temporary output appeared"; }
    done
    sleep 0.3
  done
  if [ "$group" = group ]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  local status=0
  wait "$pid" || status=$?
  # Under Wine a Ctrl-C without a handler ends a program with status 0, so
  # only the Linux runs can tell an interrupted end by it; a packer that
  # finished instead would have left OUT.
  if [ -n "$expected" ] && [ "$status" -ne "$expected" ]; then
    fail "$label: ended with $status, not $expected"
  fi
  local left
  left=$(ls -A "$out")
  [ -z "$left" ] || fail "$label: left behind: $left"
  echo "$label: nothing left"
}

interrupt linux_ctrl_c INT 130 pid "$pack"
interrupt linux_terminate TERM 143 pid "$pack"
interrupt linux_hangup HUP 129 pid "$pack"
interrupt linux_killed KILL 137 pid "$pack"
# Wine turns SIGINT to the process group into a Ctrl-C event; SIGKILL ends
# the program with no chance to clean up, and the system removes the file.
interrupt windows_ctrl_c INT "" group /usr/lib/wine/wine64 "$pack_exe"
interrupt windows_killed KILL "" group /usr/lib/wine/wine64 "$pack_exe"
