# The probe application with a few hundred data files beside it: another
# program than the probe itself, of the same kind, for the tests of two
# programs that share a name. Made anew each time.
#   cmake -DPROBE=<probe app folder> -DOUT=<folder> -P make_many_files_app.cmake
foreach(input PROBE OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make_many_files_app: ${input} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
file(COPY ${PROBE}/ DESTINATION ${OUT} FILES_MATCHING PATTERN "*.dll" REGEX "/data/.*")
foreach(i RANGE 1 300)
  file(WRITE "${OUT}/many/${i}.txt" "file ${i}\n")
endforeach()
