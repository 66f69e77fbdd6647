# The probe application with COUNT small data files beside it (300 unless
# given): another program than the probe itself, of the same kind, for the
# tests of two programs that share a name; with thousands, an unpack that
# takes seconds however fast the machine writes. Made anew each time.
#   cmake -DPROBE=<probe app folder> -DOUT=<folder> [-DCOUNT=N] -P make_many_files_app.cmake
foreach(input PROBE OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make_many_files_app: ${input} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
file(COPY ${PROBE}/ DESTINATION ${OUT} FILES_MATCHING PATTERN "*.dll" REGEX "/data/.*")
if(NOT DEFINED COUNT)
  set(COUNT 300)
endif()
foreach(i RANGE 1 ${COUNT})
  file(WRITE "${OUT}/many/${i}.txt" "file ${i}\n")
endforeach()
