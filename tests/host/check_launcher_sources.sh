#!/usr/bin/env bash
# Rules for the launcher's sources that the compiler cannot check:
# - only base/fail.cc ends the process with a status of its own or writes
#   to a standard stream, so that every failure goes through one family of
#   reports with its documented message, stream and status; the one
#   exception, base/progress_line.cc, draws a slow unpack's progress line
#   on the console and erases it before any report;
# - a folder includes only from its own layer and the layers below it, in
#   the order the README's layout section gives: base, system, state,
#   paths, payload, child, driver (wmain on top). Tests may include any.
# Usage: check_launcher_sources.sh SRC_DIR; prints each breach, exit 1 if any.
set -euo pipefail
src=$1
cd "$src"
layers=(base system state paths payload child driver)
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

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}
upward=""
for layer in "${layers[@]}"; do
  [ -d "$layer" ] || continue
  own=$(rank_of "$layer")
  while IFS=: read -r file line text; do
    [ -n "$file" ] || continue
    case $file in *_test.cc) continue ;; esac
    included=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$text")
    target=$(rank_of "$included")
    if [ "$target" -gt "$own" ]; then
      upward+="$file:$line: $layer includes from $included, a layer above it"$'\n'
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' --include='*.cc' --include='*.h' "$layer" || true)
done
if [ -n "$upward" ]; then
  echo "Includes against the layers' direction (${layers[*]}, bottom to top):"
  printf '%s' "$upward"
  status=1
fi
exit $status
