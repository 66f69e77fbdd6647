# The application the Windows packer must pack to the Linux packer's bytes:
# the probe application, data files named from all over Unicode (U+E000
# sorts after U+1F600 in UTF-8 and before it in UTF-16), and an icon beside
# the folder. Made anew each time.
#   cmake -DPROBE=<probe app folder> -DICON=<file.ico> -DOUT=<folder> -P make_same_bytes_app.cmake
foreach(input PROBE ICON OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make_same_bytes_app: ${input} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT}/app)
file(COPY ${PROBE}/ DESTINATION ${OUT}/app FILES_MATCHING PATTERN "*.dll" REGEX "/data/.*")
foreach(name "données/été.txt" "日本語/テキスト.txt" "emoji 😀.txt" " private.txt"
             "Ελληνικά/Ωμέγα.txt")
  file(WRITE "${OUT}/app/${name}" "${name}\n")
endforeach()
file(COPY_FILE ${ICON} ${OUT}/app.ico)
