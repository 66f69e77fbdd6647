#!/usr/bin/env bash
# The progress window of a program with windows, on a real display: Xvfb,
# and Wine's X11 driver in a prefix of the test's own (the project's prefix
# has no display). A slow unpack shows the window, titled with the program's
# name, and a picture of the screen is kept for a person to look at; the
# window is gone once the application runs; closed by its user it goes
# while the unpack goes on; a quick start never shows it.
#   progress_window_test.sh WATCH.exe SLOW.exe QUICK.exe SCREENSHOT.png
set -euo pipefail
watch=$1 slow=$2 quick=$3 screenshot=$4
. "$(dirname "$0")/test_helpers.sh"
begin_wine_test
xvfb=""
export WINEPREFIX="$work/prefix"
stop() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

# A display number nobody uses, chosen by the server itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"

wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot failed"; }
# A server that stays up, or the one wineboot left running.
wineserver -p >/dev/null 2>&1 </dev/null || true

# Windows paths of the programs, through Wine's Z: drive.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
watched() {
  /usr/lib/wine/wine64 "$(winpath "$watch")" "$(winpath "$1")" "$(winpath "$work/shot.bmp")" \
    ${2:+"$2"} | tr -d '\r'
}
value() { sed -n "s/^$1 //p" <<<"$2"; }
# A machine busy enough can take longer to make the window than the unpack
# takes: another try or two then shows it.
watched_until_seen() {
  local run
  for _ in 1 2 3; do
    run=$(watched "$@")
    [ "$(value seen "$run")" = 1 ] && break
  done
  printf '%s\n' "$run"
}

slow_run=$(watched_until_seen "$slow")
echo "$slow_run"
[ "$(value exit "$slow_run")" = 0 ] || fail "the slow program failed"
[ "$(value app_ran "$slow_run")" = 1 ] || fail "the application never announced itself"
[ "$(value seen "$slow_run")" = 1 ] || fail "no progress window appeared during a slow unpack"
[ "$(value title "$slow_run")" = "Slow.Windowed" ] || fail "the window is not titled with --name"
[ "$(value window_while_app_ran "$slow_run")" = 0 ] ||
  fail "the window was still there while the application ran"
[ "$(value shot "$slow_run")" = 1 ] || fail "no picture of the screen was taken"
mkdir -p "$(dirname "$screenshot")"
python3 "$(dirname "$0")/bmp_to_png.py" "$work/shot.bmp" "$screenshot" >"$work/lit" ||
  fail "the picture could not be read"
# The window is light on Xvfb's black screen: a window-sized patch of it.
[ "$(cat "$work/lit")" -ge 20000 ] || fail "the picture shows no window ($(cat "$work/lit") lit pixels)"
echo "the screen with the window: $screenshot"

# Closed by its user, the window goes; the unpack and the application go on.
closed_run=$(watched_until_seen "$slow" close)
echo "$closed_run"
[ "$(value closed "$closed_run")" = 1 ] || fail "the window was not there to be closed"
[ "$(value exit "$closed_run")" = 0 ] || fail "closing the window ended the program"
[ "$(value app_ran "$closed_run")" = 1 ] || fail "closing the window kept the application from running"
[ "$(value window_while_app_ran "$closed_run")" = 0 ] || fail "the closed window stayed"

quick_run=$(watched "$quick")
echo "$quick_run"
[ "$(value exit "$quick_run")" = 0 ] || fail "the quick program failed"
[ "$(value app_ran "$quick_run")" = 1 ] || fail "the quick program's application never ran"
[ "$(value seen "$quick_run")" = 0 ] || fail "a quick start showed the progress window"
echo "a slow unpack showed its window and closed it before the application; a quick one showed none"
