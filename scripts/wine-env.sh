# Sourced by the scripts that run Windows programs: the project's own Wine
# prefix, quiet, made once per installed Wine version.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_stamp="$WINEPREFIX/.veldor-wine-version"
wine_version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null || echo unknown)
if [ ! -f "$wine_stamp" ] || [ "$(cat "$wine_stamp")" != "$wine_version" ]; then
  # A prefix made by another Wine version is not reused.
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  echo "$wine_version" > "$wine_stamp"
fi
