#!/usr/bin/env bash
# The benchmark's Windows bundle (make windows-bench) works before a runner
# sees it: a bundle of the small tree, one round, measured under Wine by its
# own run-bundle.cmd from a folder whose path has a blank, and reported by
# its own report.py, as the Windows workflow does.
#   bench_bundle_test.sh
set -euo pipefail
. "$(dirname "$0")/test_helpers.sh"
begin_wine_test
bundle="$work/a bundle"

python3 "$root/bench/run.py" --trees small --rounds 1 --pack-rounds 1 --windows-bundle "$bundle" \
  >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "run.py --windows-bundle failed"; }
grep -q '%BENCH_BUNDLE%\\small\\veldor.exe' "$bundle/small.plan" ||
  fail "the plan does not name the executable relative to the bundle"

windows_bundle="Z:${bundle//\//\\}"
/usr/lib/wine/wine64 cmd /c "$windows_bundle\\run-bundle.cmd" >"$work/bundle.log" 2>&1 ||
  { cat "$work/bundle.log"; fail "run-bundle.cmd failed"; }
[ -s "$bundle/small.jsonl" ] || { cat "$work/bundle.log"; fail "no samples"; }

python3 "$bundle/report.py" "$bundle" "$bundle/results" >"$work/report.log" 2>&1 ||
  { cat "$work/report.log"; fail "report.py failed on the bundle"; }
grep -q '^| Time to start (s) | [0-9]' "$bundle"/results/*.md ||
  { cat "$work/report.log"; fail "the report has no start time"; }
grep -q '^| Warm start: kept folder in place (s) | [0-9]' "$bundle"/results/*.md ||
  { cat "$work/report.log"; fail "the report has no start from the kept folder"; }
grep -q "^| floor (c): the trivial parent starting runner.exe | [0-9]" "$bundle"/results/*.md ||
  { cat "$work/report.log"; fail "the report has no child's start for floor (c)"; }
grep -q "^| the launcher's image (instrumented) as the trivial parent's child | [0-9]" \
  "$bundle"/results/*.md || { cat "$work/report.log"; fail "the report has no start of the launcher's image as a child"; }
grep -q '^| `--windowed --progress` | [0-9]' "$bundle"/results/*.md ||
  { cat "$work/report.log"; fail "the report has no start of the program with windows"; }
for command in verify extract; do
  grep -q "^| \`veldor-pack.exe --$command\` | [0-9]" "$bundle"/results/*.md ||
    { cat "$work/report.log"; fail "the report has no --$command of the packed program"; }
done
echo "the bundle was measured and reported"
