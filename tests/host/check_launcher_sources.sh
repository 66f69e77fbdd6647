#!/usr/bin/env bash
# Rules for the launcher's sources that the compiler cannot check:
# - only base/fail.cc ends the process with a status of its own or writes
#   to a standard stream, so that every failure goes through one family of
#   reports with its documented message, stream and status; the one
#   exception, base/progress_line.cc, draws a slow unpack's progress line
#   on the console and erases it before any report;
# - a folder includes only from itself and the folders below it in the
#   README's layout graph (the table `below` here). Tests may include any.
# Usage: check_launcher_sources.sh SRC_DIR; prints each breach, exit 1 if any.
set -euo pipefail
src=$1
cd "$src"
# Each folder, and the folders it may include from besides itself: launch
# and cleanup are siblings, neither includes from the other.
folders=(base system state paths payload deletion kept cleanup launch driver)
declare -A below=(
  [base]=""
  [system]="base"
  [state]="base system"
  [paths]="base system state"
  [payload]="base system state paths"
  [deletion]="base system state paths payload"
  [kept]="base system state paths payload deletion"
  [cleanup]="base system state paths payload deletion kept"
  [launch]="base system state paths payload"
  [driver]="base system state paths payload deletion kept cleanup launch"
)
status=0

breaches=$(grep -rnP \
  '(?<![\w.>])(exit|_exit|_Exit|quick_exit|ExitProcess|printf|fprintf|wprintf|fwprintf|vfprintf|vprintf|puts|fputs|putchar|putc|fputc|fwrite|perror|WriteConsoleA|WriteConsoleW)\s*\(|\bstd(out|err)\b|std::c(out|err)' \
  --include='*.cc' --include='*.h' . |
  grep -v -e '_test\.cc:' -e '^\./base/fail\.cc:' -e '^\./base/progress_line\.cc:' || true)
if [ -n "$breaches" ]; then
  echo "Only base/fail.cc may end the process or print; report through base/fail.h:"
  echo "$breaches"
  status=1
fi

unknown=""
for dir in */; do
  dir=${dir%/}
  [ -n "${below[$dir]+set}" ] || unknown+=" $dir"
done
if [ -n "$unknown" ]; then
  echo "Folders the layout graph does not place (add them to \`below\`):$unknown"
  status=1
fi

upward=""
for layer in "${folders[@]}"; do
  [ -d "$layer" ] || continue
  while IFS=: read -r file line text; do
    [ -n "$file" ] || continue
    case $file in *_test.cc) continue ;; esac
    included=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$text")
    case " $layer ${below[$layer]} " in
      *" $included "*) ;;
      *) upward+="$file:$line: $layer includes from $included, which is not below it"$'\n' ;;
    esac
  done < <(grep -rnE '^#include "[a-z_]+/' --include='*.cc' --include='*.h' "$layer" || true)
done
if [ -n "$upward" ]; then
  echo "Includes against the layout graph (tests/host/check_launcher_sources.sh, README):"
  printf '%s' "$upward"
  status=1
fi
exit $status
