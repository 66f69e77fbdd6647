#!/usr/bin/env bash
# Runs a command with a persistent wineserver for the project's prefix.
# Without it every Windows program whose output is read through a pipe waits
# seconds for the auto-started server to let go of the pipe.
set -euo pipefail
# Debian's Wine starts without its preloader, so nothing keeps the loader's
# randomly placed heap off the page every Windows process maps at 0x7ffe0000;
# about one start in a few thousand then dies with "failed to map the shared
# user data" (CreateProcessW: error 1359). Wine and everything it starts run
# without address randomization, which puts the heap just above the loader.
if (( (0x$(cat /proc/self/personality) & 0x40000) == 0 )) &&
   setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$0" "$@"
fi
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
