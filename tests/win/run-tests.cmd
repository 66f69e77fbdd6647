@echo off
rem Runs the Windows tests of veldor-onefile from the folder this script lies
rem in (build/windows-tests, or that folder copied to a Windows machine):
rem
rem   run-tests.cmd [PART] [GTEST_ARGUMENTS...]
rem
rem PART is launcher_tests, launcher_e2e_tests, packer_tests or packer; without it every
rem part runs. The other arguments (--gtest_filter=Sweep.* say) go to each
rem test program, as do GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX from the
rem environment. Ends with status 0 when every part passed, 1 otherwise.
setlocal
set "root=%~dp0"
rem The programs read their fixtures and test applications from here.
set "VELDOR_TEST_DATA=%root%"
set "parts=launcher_tests launcher_e2e_tests packer_tests packer"
set "args=%*"
for %%p in (%parts%) do if /i "%~1"=="%%p" goto one_part
goto run
:one_part
set "parts=%~1"
rem Everything after the part's name goes on to the programs.
call set "args=%%args:*%~1=%%"
:run
set "failed="
for %%p in (%parts%) do call :run_part %%p
if defined failed (
  echo run-tests: FAILED:%failed%
  exit /b 1
)
echo run-tests: passed: %parts%
exit /b 0

:run_part
if /i "%1"=="packer" goto packer_check
echo run-tests: %1 %args%
"%root%bin\%1.exe" %args%
if not "%errorlevel%"=="0" set "failed=%failed% %1"
exit /b 0

rem ---------------------------------------------------------------------------
rem The Windows packer's own check: bin\veldor-pack.exe packs the probe
rem application from tests\app\probe, the result runs and reports that its
rem imported library came from the payload, and a failed pack writes nothing.
rem ---------------------------------------------------------------------------
:packer_check
setlocal
set "pack=%root%bin\veldor-pack.exe"
set "work=%TEMP%\veldor-pack-check-%RANDOM%%RANDOM%"
if exist "%work%" rmdir /s /q "%work%"
mkdir "%work%"
echo run-tests: packer: packing tests\app\probe with bin\veldor-pack.exe
"%pack%" "%root%tests\app\probe" --main probe_app.dll -o "%work%\probe.exe" -q --execution-level asInvoker
if not "%errorlevel%"=="0" goto packer_failed
set "PROBE_ACTION=exit:7"
"%work%\probe.exe" >"%work%\report.txt" 2>&1
if not "%errorlevel%"=="7" (
  echo run-tests: packer: the packed probe ended with %errorlevel%, not 7
  type "%work%\report.txt"
  goto packer_failed
)
rem "dep" then "payload" in UTF-16 hex: probe_dep.dll was loaded from the
rem unpacked folder.
findstr /b /c:"dep 007000610079006c006f00610064" "%work%\report.txt" >nul
if not "%errorlevel%"=="0" (
  echo run-tests: packer: the packed probe did not load its own probe_dep.dll
  type "%work%\report.txt"
  goto packer_failed
)
"%pack%" "%root%tests\app\probe" --main missing.dll -o "%work%\missing.exe" 2>"%work%\error.txt"
if not "%errorlevel%"=="1" (
  echo run-tests: packer: packing with a missing main file did not end with status 1
  goto packer_failed
)
findstr /b /c:"veldor-pack: error: " "%work%\error.txt" >nul
if not "%errorlevel%"=="0" (
  echo run-tests: packer: no error line for a missing main file
  type "%work%\error.txt"
  goto packer_failed
)
if exist "%work%\missing.exe" (
  echo run-tests: packer: a failed pack left its output behind
  goto packer_failed
)
rmdir /s /q "%work%"
echo run-tests: packer: passed
exit /b 0
:packer_failed
rmdir /s /q "%work%"
endlocal & set "failed=%failed% packer"
exit /b 0
