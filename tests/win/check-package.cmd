@echo off
rem The release zip as a Windows user meets it: its CMake package, unpacked
rem at PREFIX, serves find_package(VeldorOnefile) to the examples, built by
rem this machine's own compiler (CMake's default generator: Visual Studio's
rem on a Windows runner) and packed by the zip's veldor-pack.exe; the greeter
rem then runs with its arguments and exit code.
rem
rem   check-package.cmd PREFIX EXAMPLES_DIR WORK_DIR
rem
rem Ends with status 0 when all of it worked, 1 otherwise.
setlocal
set "prefix=%~1"
set "examples=%~2"
set "work=%~3"
if "%work%"=="" (
  echo check-package: usage: check-package.cmd PREFIX EXAMPLES_DIR WORK_DIR
  exit /b 1
)
if exist "%work%" rmdir /s /q "%work%"
mkdir "%work%"
echo check-package: configuring the examples against %prefix%
cmake -S "%examples%" -B "%work%\build" -A x64 -DCMAKE_PREFIX_PATH="%prefix%"
if not "%errorlevel%"=="0" goto failed
cmake --build "%work%\build" --config Release
if not "%errorlevel%"=="0" goto failed
"%work%\build\greeter.exe" --name "Ada Lovelace" --exit 3 >"%work%\out.txt" 2>&1
set "status=%errorlevel%"
type "%work%\out.txt"
if not "%status%"=="3" (
  echo check-package: the greeter ended with %status%, not 3
  goto failed
)
findstr /c:"Hello, Ada Lovelace!" "%work%\out.txt" >nul
if not "%errorlevel%"=="0" (
  echo check-package: the greeter did not greet Ada Lovelace
  goto failed
)
echo check-package: passed
exit /b 0

:failed
echo check-package: FAILED
exit /b 1
