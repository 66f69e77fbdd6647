# Sourced by the Linux-side tests: starts a packed probe whose application
# sleeps, in a process group of its own, and finds its unpack folder.
#   start_sleeping_probe PROBE SLEEP_MS WORK
# sets `pid` (the Wine process of the launcher) and `linux_dir` (the unpack
# folder as a Linux path); the report goes to WORK/out, errors to WORK/err.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

start_sleeping_probe() {
  local probe=$1 sleep_ms=$2 work=$3
  PROBE_ACTION=sleep:$sleep_ms setsid /usr/lib/wine/wine64 "$probe" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 200); do
    grep -q '^sleeping' "$work/out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^sleeping' "$work/out" || { echo "the application did not start"; cat "$work/err"; exit 1; }
  # The report's dll_path is hex UTF-16.
  local windows_path dir_windows
  windows_path=$(sed -n 's/^dll_path //p' "$work/out" | perl -ne 'chomp; print pack("U*", map hex, /..../g)')
  dir_windows=${windows_path%\\*}
  linux_dir="$WINEPREFIX/drive_c/$(echo "${dir_windows#C:\\}" | tr '\\' '/')"
  [ -d "$linux_dir" ] || { echo "unpack directory $linux_dir not found while running"; exit 1; }
}
