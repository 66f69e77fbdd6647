#!/usr/bin/env bash
# Runs run-tests.cmd in the staged Windows test folder under Wine, as the
# Windows CI job runs it there: run_windows_tests.sh DIR [PART] [GTEST_ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$1
shift
. "$root/scripts/wine-env.sh"
cd "$dir"
exec /usr/lib/wine/wine64 cmd /c run-tests.cmd "$@"
