# Building a one-file executable from an application's DLLs and data.
#
#   include(VeldorOnefile)
#   veldor_add_onefile(TARGET <name> MAIN <dll target>
#                      [LIBRARIES <dll target>...] [DIRECTORY <dir>]
#                      [NAME <assembly name>] [LEVEL <1-22>] [NO_CHECKSUM]
#                      [MAX_WINDOW_LOG <10-27>]
#                      [EXECUTION_LEVEL asInvoker|highestAvailable|requireAdministrator]
#                      [ICON <file.ico>] [FILE_VERSION <a.b.c.d>]
#                      [PRODUCT_VERSION <a.b.c.d>] [VERSION_STRINGS <KEY=VALUE>...]
#                      [WINDOWED] [DPI_AWARE] [NO_WILDCARDS] [UNPACK_DIR <folder>]
#                      [UNPACK_DIR_VARIABLE <name>] [CACHE] [PROGRESS])
#
# Makes <name>.exe in the current binary directory as part of the ordinary
# build target <name>: the MAIN library (which exports run_code) is packed
# first, the LIBRARIES beside it, and the contents of DIRECTORY with their
# relative paths; a file added to DIRECTORY or removed from it repacks at
# the next build. The other options are veldor-pack's of the same name. A
# word the function does not know, or a keyword without its value, ends
# configuring: a misspelt option would otherwise be dropped without a word.
# veldor-pack is taken from VELDOR_PACK_EXECUTABLE, or found on the PATH.

find_program(VELDOR_PACK_EXECUTABLE veldor-pack)

function(veldor_add_onefile)
  cmake_parse_arguments(ARG "NO_CHECKSUM;WINDOWED;DPI_AWARE;NO_WILDCARDS;CACHE;PROGRESS"
    "TARGET;MAIN;DIRECTORY;NAME;LEVEL;MAX_WINDOW_LOG;EXECUTION_LEVEL;ICON;FILE_VERSION;PRODUCT_VERSION;UNPACK_DIR;UNPACK_DIR_VARIABLE"
    "LIBRARIES;VERSION_STRINGS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    list(JOIN ARG_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR "veldor_add_onefile: unknown argument(s): ${unknown}")
  endif()
  if(ARG_KEYWORDS_MISSING_VALUES)
    list(JOIN ARG_KEYWORDS_MISSING_VALUES " " missing)
    message(FATAL_ERROR "veldor_add_onefile: no value given for ${missing}")
  endif()
  if(NOT ARG_TARGET OR NOT ARG_MAIN)
    message(FATAL_ERROR "veldor_add_onefile: TARGET and MAIN are required")
  endif()
  if(NOT VELDOR_PACK_EXECUTABLE)
    message(FATAL_ERROR "veldor_add_onefile: veldor-pack not found; set VELDOR_PACK_EXECUTABLE")
  endif()

  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.onefile)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.exe)
  # The folder is assembled afresh each time, so a file removed from the
  # application does not linger in the executable.
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage})
  set(depends ${ARG_MAIN} ${ARG_LIBRARIES})
  if(ARG_DIRECTORY)
    get_filename_component(directory ${ARG_DIRECTORY} ABSOLUTE)
    file(GLOB_RECURSE data_files CONFIGURE_DEPENDS ${directory}/*)
    # A removed file leaves no dependency behind to be out of date: the
    # list itself is one, written anew (and so newer) only when it changes,
    # which the glob above notices at every build.
    set(file_list ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.onefile-files.txt)
    list(JOIN data_files "\n" listed)
    set(listed_before "")
    if(EXISTS ${file_list})
      file(READ ${file_list} listed_before)
    endif()
    if(NOT listed_before STREQUAL listed)
      file(WRITE ${file_list} "${listed}")
    endif()
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${directory} ${stage})
    list(APPEND depends ${data_files} ${file_list})
  endif()
  foreach(library ${ARG_MAIN} ${ARG_LIBRARIES})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${library}> ${stage})
  endforeach()

  set(options -q)
  if(ARG_NAME)
    list(APPEND options --name ${ARG_NAME})
  endif()
  if(ARG_LEVEL)
    list(APPEND options --level ${ARG_LEVEL})
  endif()
  if(ARG_MAX_WINDOW_LOG)
    list(APPEND options --max-window-log ${ARG_MAX_WINDOW_LOG})
  endif()
  if(ARG_EXECUTION_LEVEL)
    list(APPEND options --execution-level ${ARG_EXECUTION_LEVEL})
  endif()
  if(ARG_ICON)
    get_filename_component(icon ${ARG_ICON} ABSOLUTE)
    list(APPEND options --icon ${icon})
    list(APPEND depends ${icon})
  endif()
  if(ARG_FILE_VERSION)
    list(APPEND options --file-version ${ARG_FILE_VERSION})
  endif()
  if(ARG_PRODUCT_VERSION)
    list(APPEND options --product-version ${ARG_PRODUCT_VERSION})
  endif()
  foreach(version_string ${ARG_VERSION_STRINGS})
    list(APPEND options --version-string ${version_string})
  endforeach()
  if(ARG_UNPACK_DIR)
    list(APPEND options --unpack-dir ${ARG_UNPACK_DIR})
  endif()
  # DEFINED: a name such as NO or OFF is false to if().
  if(DEFINED ARG_UNPACK_DIR_VARIABLE)
    list(APPEND options --unpack-dir-variable ${ARG_UNPACK_DIR_VARIABLE})
  endif()
  # Each switch is veldor-pack's option of the same name: NO_WILDCARDS is
  # --no-wildcards.
  foreach(switch IN ITEMS NO_CHECKSUM WINDOWED DPI_AWARE NO_WILDCARDS CACHE PROGRESS)
    if(ARG_${switch})
      string(TOLOWER "${switch}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options --${option})
    endif()
  endforeach()

  add_custom_command(
    OUTPUT ${output}
    ${commands}
    COMMAND ${VELDOR_PACK_EXECUTABLE} ${stage} --main $<TARGET_FILE_NAME:${ARG_MAIN}>
            -o ${output} ${options}
    DEPENDS ${depends} ${VELDOR_PACK_EXECUTABLE}
    COMMENT "Packing ${ARG_TARGET}.exe"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${output})
endfunction()
