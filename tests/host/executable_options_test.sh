#!/usr/bin/env bash
# Each executable option of veldor-pack gives a program that runs under Wine
# like the plain one: arguments in, exit code out, the application's files
# unpacked whole. A windowed executable that fails still reports on its
# standard error with status 2 (its message box returns at once here: Wine
# without a display has no desktop to show it on).
set -euo pipefail
pack=$(realpath "$1")
probe_dir=$(realpath "$2")
not_a_dll_payload=$(realpath "$3")
. "$(dirname "$0")/test_helpers.sh"
begin_wine_test
cd "$work"

# An .ico of one 32x32 bitmap image: its colours, then its transparency
# mask, one bit per pixel.
python3 - <<'PY'
import struct
pixels = bytes(range(256)) * 16 + bytes(4 * 32)
bitmap = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels
open("app.ico", "wb").write(struct.pack("<HHH", 0, 1, 1)
                            + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(bitmap), 22) + bitmap)
PY

variants=(
  "plain|"
  "as_invoker|--execution-level asInvoker"
  "highest|--execution-level highestAvailable"
  "icon_version|--icon app.ico --file-version 1.2.3.4 --product-version 1.2.0.0 --version-string ProductName=Probe"
  "windowed|--windowed"
  "small_window|--max-window-log 10"
  "unpack_dir_variable|--unpack-dir-variable PROBE_UNPACK_DIR"
)
for variant in "${variants[@]}"; do
  name=${variant%%|*}
  options=${variant#*|}
  # shellcheck disable=SC2086
  "$pack" "$probe_dir" --main probe_app.dll -o "$name.exe" -q $options
  status=0
  PROBE_ACTION=exit:7 /usr/lib/wine/wine64 "$name.exe" "one arg" two >"$name.out" 2>"$name.err" || status=$?
  [ "$status" -eq 7 ] || { cat "$name.out" "$name.err"; fail "$name: exit status $status, not 7"; }
  grep -q "^argv $(probe_hex 'one arg')\$" "$name.out" || { cat "$name.out"; fail "$name: arguments lost"; }
  info=$(tr -d '\r' <"$probe_dir/data/sub/info.txt")
  grep -q "^data $(probe_hex "$info")" "$name.out" ||
    { cat "$name.out"; fail "$name: the application's data file was not unpacked whole"; }
done

"$pack" --from-payload "$not_a_dll_payload" -o broken.exe --windowed -q
status=0
/usr/lib/wine/wine64 broken.exe >broken.out 2>broken.err || status=$?
[ "$status" -eq 2 ] || { cat broken.out broken.err; fail "windowed failure: exit status $status, not 2"; }
grep -q '^Error, load DLL\. (\[Error 193\]' broken.err || { cat broken.err; fail "windowed failure: no report"; }
echo "every variant ran"
