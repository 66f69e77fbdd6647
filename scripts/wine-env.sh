# Sourced by the scripts that run Windows programs: the project's own Wine
# prefix, quiet, made once per installed Wine version.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine crashes without a home directory to fall back on, which a user with
# no account entry and no HOME lacks.
export HOME="${HOME:-$root/build}"
wine_stamp="$WINEPREFIX/.veldor-wine-version"
wine_log="$root/build/wine-setup.log"

# Runs one Wine set-up step with its output in build/wine-setup.log; when it
# fails, says which step, shows what Wine printed and the facts that usually
# explain it (user, free space, the file system), and ends the script.
wine_step() {
  local what=$1 status=0
  shift
  echo "== $what: $*" >>"$wine_log"
  "$@" >>"$wine_log" 2>&1 </dev/null || status=$?
  [ "$status" -eq 0 ] && return 0
  {
    echo "Wine set-up failed: $what (exit status $status)."
    echo "--- last lines of $wine_log"
    tail -n 40 "$wine_log"
    echo "--- user $(id), prefix $WINEPREFIX"
    df -h "$root/build" /tmp 2>&1 || true
    findmnt -T "$root/build" 2>&1 || true
    ls -ld /tmp "/tmp/.wine-$(id -u)" 2>&1 || true
  } >&2
  exit 1
}

# The settings below are part of the stamp: changing them makes a new prefix.
wine_version="$(dpkg-query -W -f='${Version}' wine64 2>/dev/null || echo unknown) no-debugger"
if [ ! -f "$wine_stamp" ] || [ "$(cat "$wine_stamp")" != "$wine_version" ]; then
  # A prefix made by another Wine version is not reused.
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  : >"$wine_log"
  if ! WINEDEBUG=err+all wineboot -i >>"$wine_log" 2>&1 </dev/null; then
    # Once more from scratch, in case a server of the removed prefix was
    # still shutting down; a second failure is reported.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    WINEDEBUG=err+all wine_step "making the prefix" wineboot -i
  fi
  # A crashing program ends with its exception code, as on a Windows machine
  # without a debugger, instead of waiting in Wine's crash dialog.
  /usr/lib/wine/wine64 reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /f >>"$wine_log" 2>&1 </dev/null || true
  wine_step "turning off the crash dialog" /usr/lib/wine/wine64 reg add \
    'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
  wine_step "waiting for the set-up's server to end" wineserver -w
  echo "$wine_version" > "$wine_stamp"
fi
