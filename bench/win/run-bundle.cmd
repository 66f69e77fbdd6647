@echo off
rem Measures a benchmark bundle (bench/run.py --windows-bundle) on this
rem machine: the harness runs each tree's plan, whose paths start at
rem BENCH_BUNDLE, this script's folder; the samples go beside the plan.
rem Then `python report.py` here writes results\. Ends with status 0 when
rem every plan ran, 1 otherwise.
setlocal
set "BENCH_BUNDLE=%~dp0"
set "BENCH_BUNDLE=%BENCH_BUNDLE:~0,-1%"
set "failed="
pushd "%BENCH_BUNDLE%"
for %%p in (*.plan) do call :measure "%%~np"
popd
if defined failed (
  echo run-bundle: FAILED:%failed%
  exit /b 1
)
echo run-bundle: measured
exit /b 0

:measure
echo run-bundle: measuring %~1
set "BENCH_PROBE_FILE=%BENCH_BUNDLE%\%~1.probe.txt"
if exist "%BENCH_BUNDLE%\%~1.jsonl" del "%BENCH_BUNDLE%\%~1.jsonl"
if exist "%BENCH_PROBE_FILE%" del "%BENCH_PROBE_FILE%"
"%BENCH_BUNDLE%\bin\harness.exe" "%BENCH_BUNDLE%\%~1.plan" "%BENCH_BUNDLE%\%~1.jsonl"
if not "%errorlevel%"=="0" set "failed=%failed% %~1"
rem Nothing removes the kept folders of the tree's --cache executable
rem (bench/run.py's KEPT_BASE); the next measurement makes its own.
if exist "%LOCALAPPDATA%\veldor-bench-%~1" rmdir /s /q "%LOCALAPPDATA%\veldor-bench-%~1"
exit /b 0
