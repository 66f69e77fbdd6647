#!/usr/bin/env bash
# Runs the payload fuzzer.
#   run_fuzzer.sh replay FUZZER ARTIFACTS DIR...
#       every input in the DIRs once
#   run_fuzzer.sh run FUZZER SECONDS CORPUS ARTIFACTS DIR...
#       fuzzes for SECONDS with a fixed random seed, from the DIRs, into
#       CORPUS emptied first (the test suite's run)
#   run_fuzzer.sh long FUZZER SECONDS CORPUS ARTIFACTS DIR...
#       the same with a fresh random seed into CORPUS as it is, so that
#       long runs build on each other
# A failing input is written to ARTIFACTS; rerun it with `FUZZER FILE`.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
fuzzer=$2
shift 2

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# Enough for two decoders with 2^27-byte windows at once, and no single
# allocation larger than that.
common=(-dict="$here/payload.dict" -rss_limit_mb=4096 -malloc_limit_mb=1024 -timeout=60
        -max_len=65536 -print_final_stats=1)

existing_dirs=()
collect_dirs() {
  existing_dirs=()
  for dir in "$@"; do
    if [ -d "$dir" ]; then existing_dirs+=("$dir"); fi
  done
}

case "$mode" in
  replay)
    artifacts=$1
    shift
    mkdir -p "$artifacts"
    collect_dirs "$@"
    exec "$fuzzer" "${common[@]}" -runs=0 -artifact_prefix="$artifacts/" "${existing_dirs[@]}"
    ;;
  run|long)
    seconds=$1
    corpus=$2
    artifacts=$3
    shift 3
    if [ "$mode" = run ]; then
      rm -rf "$corpus"
      seed=1
    else
      seed=0
    fi
    mkdir -p "$corpus" "$artifacts"
    collect_dirs "$@"
    exec "$fuzzer" "${common[@]}" -seed=$seed -max_total_time="$seconds" \
      -artifact_prefix="$artifacts/" "$corpus" "${existing_dirs[@]}"
    ;;
  *)
    echo "usage: run_fuzzer.sh replay|run|long FUZZER ..." >&2
    exit 2
    ;;
esac
