#!/usr/bin/env bash
# Runs a command with a persistent wineserver for the project's prefix.
# Without it every Windows program whose output is read through a pipe waits
# seconds for the auto-started server to let go of the pipe.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
wineserver -k >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null
# The first program also starts Wine's service processes, which keep the
# standard handles they inherit: give them none of the caller's pipes.
/usr/lib/wine/wine64 cmd.exe /c exit >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$@"
