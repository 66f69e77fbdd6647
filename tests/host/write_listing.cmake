# Writes `veldor-pack --list EXE --json` to OUT: what the Windows packer's
# listing of the same executable must match byte for byte.
#   cmake -DPACK=... -DEXE=... -DOUT=... -P write_listing.cmake
execute_process(COMMAND ${PACK} --list ${EXE} --json OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "veldor-pack --list ${EXE} --json failed: ${status}")
endif()
