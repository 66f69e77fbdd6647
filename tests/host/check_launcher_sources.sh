#!/usr/bin/env bash
# Rules for the launcher's sources that the compiler cannot check:
# - only driver/fail.cc ends the process with a status of its own or writes
#   to a standard stream, so that every failure goes through one family of
#   reports with its documented message, stream and status.
# Usage: check_launcher_sources.sh SRC_DIR; prints each breach, exit 1 if any.
set -euo pipefail
src=$1
cd "$src"

breaches=$(grep -rnP \
  '(?<![\w.>])(exit|_exit|_Exit|quick_exit|ExitProcess|printf|fprintf|wprintf|fwprintf|vfprintf|vprintf|puts|fputs|putchar|putc|fputc|fwrite|perror|WriteConsoleA|WriteConsoleW)\s*\(|\bstd(out|err)\b|std::c(out|err)' \
  --include='*.cc' --include='*.h' . |
  grep -v -e '_test\.cc:' -e '^\./driver/fail\.cc:' || true)

if [ -n "$breaches" ]; then
  echo "Only driver/fail.cc may end the process or print; report through driver/fail.h:"
  echo "$breaches"
  exit 1
fi
