# Sourced by the scripts that run Windows programs: the project's own Wine
# prefix, quiet, made once per installed Wine version.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_stamp="$WINEPREFIX/.veldor-wine-version"
# The settings below are part of the stamp: changing them makes a new prefix.
wine_version="$(dpkg-query -W -f='${Version}' wine64 2>/dev/null || echo unknown) no-debugger"
if [ ! -f "$wine_stamp" ] || [ "$(cat "$wine_stamp")" != "$wine_version" ]; then
  # A prefix made by another Wine version is not reused.
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # A crashing program ends with its exception code, as on a Windows machine
  # without a debugger, instead of waiting in Wine's crash dialog.
  /usr/lib/wine/wine64 reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /f >/dev/null 2>&1 || true
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD \
    /d 0 /f >/dev/null 2>&1
  wineserver -w
  echo "$wine_version" > "$wine_stamp"
fi
