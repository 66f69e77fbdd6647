#!/usr/bin/env bash
# veldor-pack.exe under Wine, against the Linux packer.
#   same-bytes: for the probe application with names from all over Unicode,
#     given as Windows paths (a drive letter with backslashes, a relative
#     path, forward slashes, a folder beyond MAX_PATH), the Windows packer
#     writes the Linux packer's bytes, payload and executable, and the
#     executable it wrote runs; so does --from-payload with the executable
#     options. A stream large enough for parallel jobs
#     compresses to the same bytes too, on one core or on several.
#   errors: a missing folder, a bad --main, an unusable output, an output
#     that is an input under another case of its name, an output inside
#     APP_DIR and a folder link to its own ancestor are one error line,
#     status 1, and leave no file at all; a Windows path in it reads as it
#     was given; the output's errors come before any input is looked at.
# Usage: windows_packer_test.sh same-bytes|errors LINUX_PACK WINDOWS_PACK PROBE_DIR
set -euo pipefail
mode=$1
linux_pack=$(realpath "$2")
win_pack=$(realpath "$3")
probe=$(realpath "$4")
. "$(dirname "$0")/test_helpers.sh"
begin_wine_test
cd "$work"

# The Windows spelling of an absolute Linux path: Wine maps Z: to /.
backslashed() { printf 'Z:%s' "${1//\//\\}"; }
# Runs the Windows packer; its standard error, without Windows' line ends,
# goes to the file $win_err.
win_err=$work/win.err
run_win_pack() {
  local status=0
  /usr/lib/wine/wine64 "$win_pack" "$@" 2>"$win_err.raw" || status=$?
  tr -d '\r' <"$win_err.raw" >"$win_err"
  return $status
}

# U+1F600 lies above U+FFFF and U+E000 in U+E000-U+FFFF: UTF-8 sorts the
# second first, UTF-16 the first.
emoji=$(printf '\360\237\230\200')
private=$(printf '\356\200\200')
app_name="app ${emoji} caf$(printf '\303\251')"
app=$work/$app_name
mkdir -p "$app"
cp -r "$probe"/. "$app"/
printf 'above U+FFFF\n' >"$app/${emoji}.txt"
printf 'private use\n' >"$app/${private}.txt"
mkdir -p "$app/$(printf '\303\251t\303\251')"
printf 'nested\n' >"$app/$(printf '\303\251t\303\251')/$(printf 'stra\303\237e').txt"
printf 'Z\n' >"$app/Zebra.txt"
printf 'a\n' >"$app/apple.txt"

same_bytes() {
  mkdir linux
  "$linux_pack" "$app" --main probe_app.dll -o linux/probe.exe -q
  "$linux_pack" --payload-only "$app" --main probe_app.dll -o linux/probe.bin -q

  # A folder path far beyond MAX_PATH holding a copy of the application.
  local deep=$work
  for part in a b c; do deep=$deep/$(printf "${part}%.0s" $(seq 100)); done
  mkdir -p "$deep"
  cp -r "$app" "$deep/"
  local spelling app_arg out out_arg
  for spelling in backslashes relative forward long; do
    # The output folder as Linux sees it, and as given to the packer.
    out="$work/out ${emoji} $spelling"
    case $spelling in
      backslashes) app_arg=$(backslashed "$app"); out_arg=$(backslashed "$out")\\ ;;
      relative) app_arg=$app_name; out_arg="out ${emoji} $spelling\\" ;;
      forward) app_arg="Z:$app/"; out_arg="Z:$out/" ;;
      long) out="$deep/out"; app_arg=$(backslashed "$deep/$app_name"); out_arg=$(backslashed "$out")\\ ;;
    esac
    mkdir "$out"
    run_win_pack "$app_arg" --main probe_app.dll -o "${out_arg}probe.exe" -q ||
      fail "$spelling: packing failed: $(cat "$win_err")"
    run_win_pack --payload-only "$app_arg" --main probe_app.dll -o "${out_arg}probe.bin" -q ||
      fail "$spelling: --payload-only failed: $(cat "$win_err")"
    [ ! -s "$win_err" ] || fail "$spelling: said something: $(cat "$win_err")"
    cmp linux/probe.bin "$out/probe.bin" || fail "$spelling: the payloads differ"
    cmp linux/probe.exe "$out/probe.exe" || fail "$spelling: the executables differ"
    [ "$(ls -A "$out")" = "$(printf 'probe.bin\nprobe.exe')" ] ||
      fail "$spelling: more than the outputs: $(ls -A "$out")"
  done

  # A payload made into an executable with the executable options: the
  # icon's Windows path and the version texts arrive as given.
  local icon="$work/${emoji} icon.ico"
  cp "$root/examples/greeter/greeter.ico" "$icon"
  local options=(--file-version 1.2.3.4 --version-string "ProductName=caf$(printf '\303\251') $emoji"
                 --execution-level asInvoker -q)
  mkdir linux/options "options ${emoji}"
  "$linux_pack" --from-payload linux/probe.bin -o linux/options/probe.exe --icon "$icon" "${options[@]}"
  run_win_pack --from-payload "$(backslashed "$work/linux/probe.bin")" -o "options ${emoji}\\probe.exe" \
    --icon "$(backslashed "$icon")" "${options[@]}" || fail "--from-payload failed: $(cat "$win_err")"
  cmp linux/options/probe.exe "options ${emoji}/probe.exe" || fail "--from-payload: the executables differ"

  # Without -q the summary names the output in UTF-8, as on Linux.
  run_win_pack --payload-only "$app_name" --main probe_app.dll -o "out ${emoji} relative/again.bin" ||
    fail "packing with a summary failed: $(cat "$win_err")"
  grep -q "^veldor-pack: packed 9 files (.*) into 'out ${emoji} relative/again.bin': payload " \
    "$win_err" || fail "unexpected summary: $(cat "$win_err")"

  # What the Windows packer wrote runs: arguments in, exit status out, and
  # every file unpacked with its name and content.
  local exe="out ${emoji} backslashes/probe.exe" status=0
  PROBE_ACTION=exit:7 /usr/lib/wine/wine64 "$exe" "$emoji arg" >run.out 2>run.err || status=$?
  [ "$status" -eq 7 ] || fail "exit status $status, expected 7: $(cat run.out run.err)"
  grep -qx "argv $(probe_hex "$emoji arg")" run.out || fail "argument lost: $(cat run.out)"
  grep -qx "data $(probe_hex "$(cat "$app/data/sub/info.txt")")" run.out ||
    fail "bundled data not read: $(cat run.out)"
  PROBE_ACTION=hash /usr/lib/wine/wine64 "$exe" >hash.out 2>&1 || fail "hash run failed: $(cat hash.out)"
  local expected
  expected=$(/usr/bin/python3 "$root/tests/host/tree_hash.py" "$app")
  grep -qx "tree_hash $(probe_hex "$expected")" hash.out ||
    fail "unpacked tree differs: expected $expected, got $(grep tree_hash hash.out)"

  # Above 16 MiB the stream is cut into jobs that the cores compress side
  # by side; the bytes stay the same on one core and on two, on either
  # system.
  mkdir big
  cp "$probe/probe_app.dll" big/
  seq 1 2600000 >big/numbers.txt
  taskset -c 0 "$linux_pack" --payload-only big --main probe_app.dll -o linux/big.bin --level 1 -q
  run_win_pack --payload-only big --main probe_app.dll -o big.bin --level 1 -q ||
    fail "big: packing failed: $(cat "$win_err")"
  cmp linux/big.bin big.bin || fail "big: the payloads differ"
  echo "the Windows packer wrote the Linux packer's bytes for every spelling, and they run"
}

# One line "veldor-pack: error: ...", status 1, nothing left where the
# output would go.
expect_error() {
  local label=$1 part=$2 out_dir=$3
  shift 3
  local status=0
  run_win_pack "$@" || status=$?
  [ "$status" -eq 1 ] || fail "$label: status $status, expected 1"
  [ "$(wc -l <"$win_err")" -eq 1 ] || fail "$label: not one line: $(cat "$win_err")"
  grep -q "^veldor-pack: error: .*$part" "$win_err" || fail "$label: unexpected error: $(cat "$win_err")"
}

errors() {
  mkdir out
  local out_win
  out_win=$(backslashed "$work/out")
  expect_error missing_folder "APP_DIR 'nothing ${emoji}' does not exist" out \
    --payload-only "nothing ${emoji}" --main probe_app.dll -o "$out_win\\p.bin"
  # A Windows path is shown as written: its backslashes single, its
  # letters as they are.
  local cyrillic_dir
  cyrillic_dir='C:\'$(printf '\320\235\320\265\321\202 \321\202\320\260\320\272\320\276\320\271')'\app'
  expect_error missing_windows_path "APP_DIR" out \
    --payload-only "$cyrillic_dir" --main probe_app.dll -o "$out_win\\p.bin"
  [ "$(cat "$win_err")" = "veldor-pack: error: APP_DIR '$cyrillic_dir' does not exist" ] ||
    fail "missing_windows_path: not shown as given: $(cat "$win_err")"
  expect_error main_missing "--main 'missing.dll' does not name a regular file inside APP_DIR: there is no such file" out \
    "$app_name" --main missing.dll -o "$out_win\\p.exe"
  expect_error main_not_a_dll "--main 'data\\\\sub\\\\info.txt' is not" out \
    "$app_name" --main 'data\sub\info.txt' -o "$out_win\\p.exe"
  [ -z "$(ls -A out)" ] || fail "files left: $(ls -A out)"

  # Judged by what the file is, not how its name is spelt: another case of
  # an input's name is that input on Windows.
  local app_win
  app_win=$(backslashed "$app")
  cp "$app/probe_app.dll" main.before
  expect_error output_is_the_main_library "-o '.*PROBE_APP.DLL' is the same file as the packed file '" out \
    "$app_name" --main probe_app.dll -o "$app_win\\PROBE_APP.DLL"
  cmp main.before "$app/probe_app.dll" || fail "the main library was overwritten"
  expect_error output_inside_app_dir "lies inside APP_DIR '.*write it beside APP_DIR instead" out \
    --payload-only "$app_win\\data\\.." --main probe_app.dll -o "$app_win\\DATA\\p.bin"
  [ ! -e "$app/data/p.bin" ] || fail "the payload was written inside APP_DIR"
  # Wine shows a Linux link as what it points to, so only the walk's own
  # check by identity can see this loop here.
  ln -s .. "$app/data/up"
  expect_error folder_link_to_its_ancestor "data.*up' is a symbolic link loop: it leads back to '" out \
    --payload-only "$app_name" --main probe_app.dll -o "$out_win\\p.bin"
  rm "$app/data/up"

  # An unusable OUT is reported before any input is looked at: APP_DIR
  # is missing in each case, and yet the error is the output's.
  mkdir out/folder.exe
  printf 'x' >out/file.txt
  local gone="nothing ${emoji}" out_re='Z:\\.*\\out'
  expect_error output_is_a_folder "-o '$out_re\\\\folder.exe' is a folder; name the file to write" out \
    --payload-only "$gone" --main probe_app.dll -o "$out_win\\folder.exe"
  expect_error output_ends_in_backslash "-o '$out_re\\\\new.exe\\\\' ends in a separator, so it names a folder" out \
    "$gone" --main probe_app.dll -o "$out_win\\new.exe\\"
  expect_error output_ends_in_slash "-o '$out_re\\\\new.exe/' ends in a separator, so it names a folder" out \
    "$gone" --main probe_app.dll -o "$out_win\\new.exe/"
  expect_error output_folder_missing "-o '$out_re\\\\nowhere\\\\p.exe' cannot be written: there is no folder '$out_re\\\\nowhere'" out \
    "$gone" --main probe_app.dll -o "$out_win\\nowhere\\p.exe"
  expect_error output_folder_is_a_file "-o '$out_re\\\\file.txt\\\\p.exe' cannot be written: '$out_re\\\\file.txt' is not a folder" out \
    --from-payload "$gone.bin" -o "$out_win\\file.txt\\p.exe"
  # sysfs takes no new files, not even from root, which Wine runs as here.
  expect_error output_folder_unwritable "cannot create 'Z:\\\\sys\\\\kernel\\\\p.exe': " out \
    "$gone" --main probe_app.dll -o 'Z:\sys\kernel\p.exe'
  [ "$(ls -A out | tr '\n' ' ')" = "file.txt folder.exe " ] || fail "files left: $(ls -A out)"
  [ -z "$(ls -A out/folder.exe)" ] || fail "the folder was written to"
  echo "each error was one line with status 1 and left nothing"
}

case $mode in
  same-bytes) same_bytes ;;
  errors) errors ;;
  *) fail "unknown mode $mode" ;;
esac
