# Seed payloads written by veldor-pack --payload-only from small application
# folders made here: nested and empty folders, empty files, non-ASCII names,
# a file that crosses the reader's 131072-byte output boundary, many files in
# few folders, with and without a checksum, at several levels.
# Run with -DPACK=... -DMINGW_CC=... -DSOURCE_DIR=... -DWORK_DIR=... -DOUT_DIR=...
foreach(var PACK MINGW_CC SOURCE_DIR WORK_DIR OUT_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "make_packer_seeds: ${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}" "${OUT_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}" "${OUT_DIR}")

set(dll "${WORK_DIR}/main.dll")
execute_process(
  COMMAND "${MINGW_CC}" -shared -nostdlib -Os -s -Wl,--entry=0 -o "${dll}"
          "${SOURCE_DIR}/seed_app/run_code.c"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_packer_seeds: building the seed library failed")
endif()

# Text of `size` bytes that compresses well but shows a misplaced byte.
function(pattern_file path size)
  set(unit "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_")
  set(text "")
  string(LENGTH "${unit}" unit_length)
  math(EXPR whole "${size} / ${unit_length}")
  math(EXPR rest "${size} % ${unit_length}")
  if(whole GREATER 0)
    string(REPEAT "${unit}" ${whole} text)
  endif()
  string(SUBSTRING "${unit}" 0 ${rest} tail)
  file(WRITE "${path}" "${text}${tail}")
endfunction()

function(pack folder seed)
  execute_process(
    COMMAND "${PACK}" --payload-only "${WORK_DIR}/${folder}" --main main.dll
            -o "${OUT_DIR}/${seed}.payload" -q ${ARGN}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_packer_seeds: veldor-pack failed for ${seed}")
  endif()
endfunction()

# Nested and empty folders, an empty file, a non-ASCII name.
set(app "${WORK_DIR}/nested")
file(COPY "${dll}" DESTINATION "${app}")
file(MAKE_DIRECTORY "${app}/empty_dir" "${app}/data/deeper/deepest")
file(WRITE "${app}/data/empty.txt" "")
pattern_file("${app}/data/deeper/deepest/pattern.bin" 5000)
file(WRITE "${app}/data/déjà vu.txt" "non-ASCII\n")
pack(nested nested)
pack(nested nested_level1_no_checksum --no-checksum --level 1)

# The second file's name and size sit across the first output boundary.
set(app "${WORK_DIR}/boundary")
file(COPY "${dll}" DESTINATION "${app}")
pattern_file("${app}/a_large.bin" 126900)
pattern_file("${app}/b_after.txt" 100)
pattern_file("${app}/c_block.bin" 131072)
pack(boundary boundary --level 3)
pack(boundary boundary_no_checksum --level 3 --no-checksum)

# Many small files in a few folders.
set(app "${WORK_DIR}/many")
file(COPY "${dll}" DESTINATION "${app}")
foreach(d RANGE 3)
  foreach(f RANGE 9)
    pattern_file("${app}/dir${d}/file${f}.txt" ${f})
  endforeach()
endforeach()
pack(many many --level 5)
