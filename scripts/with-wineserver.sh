#!/usr/bin/env bash
# Runs a command with a persistent wineserver for the project's prefix.
# Without it every Windows program whose output is read through a pipe waits
# seconds for the auto-started server to let go of the pipe.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
# A server that is already running (another run in this prefix) is shared
# and left running; one started here is stopped at the end.
if wineserver -p >/dev/null 2>&1 </dev/null; then
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
fi
# The first program also starts Wine's service processes, which keep the
# standard handles they inherit: give them none of the caller's pipes.
WINEDEBUG=err+all wine_step "starting Wine's services" /usr/lib/wine/wine64 cmd.exe /c exit
"$@"
