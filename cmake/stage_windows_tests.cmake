# Assembles the folder the Windows tests run from, on Windows or under Wine:
#
#   run-tests.cmd       runs every test program (tests/win/run-tests.cmd)
#   check-package.cmd   builds the examples against the release zip
#                       (tests/win/check-package.cmd)
#   bin/                launcher_tests.exe, launcher_e2e_tests.exe, and
#                       veldor-pack.exe once the Windows build makes it
#   fixtures/stream/     payload streams           } written by the
#   fixtures/exe/        packed executables        } host build
#   fixtures/same-bytes/ an application, packed too }
#   tests/app/          the test applications of the Windows build
#
# The programs find fixtures/ and tests/app/ through VELDOR_TEST_DATA, which
# run-tests.cmd sets to its own folder. Run as
#   cmake -DWIN_FILES=<build/win/windows-tests-files.cmake>
#         -DFIXTURES=<build/host/fixtures> -DSCRIPTS_DIR=<tests/win> -DOUT=<dir> -P ...
foreach(input WIN_FILES FIXTURES SCRIPTS_DIR OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "stage_windows_tests: ${input} is not set")
  endif()
endforeach()
# Sets STAGE_PROGRAMS and STAGE_APP_DIR.
include(${WIN_FILES})

# Made anew, so that nothing removed from the builds lingers.
file(REMOVE_RECURSE ${OUT})
file(COPY ${STAGE_PROGRAMS} DESTINATION ${OUT}/bin)
file(COPY ${FIXTURES}/stream ${FIXTURES}/exe ${FIXTURES}/same-bytes DESTINATION ${OUT}/fixtures
     PATTERN stamp EXCLUDE)
# Programs, libraries and the data files next to them; no build files.
file(COPY ${STAGE_APP_DIR}/ DESTINATION ${OUT}/tests/app
     FILES_MATCHING PATTERN "*.exe" PATTERN "*.dll" REGEX "/probe/data/.*"
     PATTERN CMakeFiles EXCLUDE)
# The scripts (tests/win/*.cmd), with the CRLF line ends cmd.exe reads.
file(GLOB scripts ${SCRIPTS_DIR}/*.cmd)
foreach(script_file ${scripts})
  file(READ ${script_file} script)
  string(REPLACE "\r\n" "\n" script "${script}")
  string(REPLACE "\n" "\r\n" script "${script}")
  get_filename_component(script_name ${script_file} NAME)
  file(WRITE ${OUT}/${script_name} "${script}")
endforeach()
