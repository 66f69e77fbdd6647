# What `cmake --install` puts under the prefix, for both builds:
#
#   bin/veldor-pack (veldor-pack.exe from the Windows build, once it makes one)
#   lib/cmake/VeldorOnefile/   the CMake package: find_package(VeldorOnefile)
#   share/doc/veldor-onefile/  README.md, licenses/: this project's own licence
#                              and those of the code the packer carries
#
# The Linux package also holds the mingw-w64 toolchain file it is used with.
include(CMakePackageConfigHelpers)

set(VELDOR_INSTALL_BINDIR bin)
set(VELDOR_INSTALL_PACKAGEDIR lib/cmake/VeldorOnefile)
set(VELDOR_INSTALL_DOCDIR share/doc/veldor-onefile)

if(TARGET veldor-pack)
  install(TARGETS veldor-pack RUNTIME DESTINATION ${VELDOR_INSTALL_BINDIR})
endif()

set(package_build_dir ${CMAKE_BINARY_DIR}/package)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeldorOnefileConfig.cmake.in
  ${package_build_dir}/VeldorOnefileConfig.cmake
  INSTALL_DESTINATION ${VELDOR_INSTALL_PACKAGEDIR}
  PATH_VARS VELDOR_INSTALL_BINDIR
  NO_SET_AND_CHECK_MACRO)
# Packs for 64-bit Windows only, which the size check of the version file
# holds a consuming project to. 0.x releases may change the interface.
write_basic_package_version_file(${package_build_dir}/VeldorOnefileConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${package_build_dir}/VeldorOnefileConfig.cmake
  ${package_build_dir}/VeldorOnefileConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VeldorOnefile.cmake
  DESTINATION ${VELDOR_INSTALL_PACKAGEDIR})
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
          DESTINATION ${VELDOR_INSTALL_PACKAGEDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VELDOR_INSTALL_DOCDIR})

# Licence texts: this project's own (the packer and the launcher), and those
# of the code the packer is made of and carries: zstd (in the
# packer and in the launcher stub it attaches to every executable), the GCC
# runtime and the mingw-w64 runtime with winpthreads (in the stub, and in
# veldor-pack.exe), and the GPL that the GCC Runtime Library Exception
# refers to. Debian installs them; a missing one fails the install.
set(license_files
  veldor-onefile.txt ${PROJECT_SOURCE_DIR}/LICENSE
    "veldor-onefile itself, the packer and the launcher: zlib licence"
  zstd.txt ${VELDOR_DEPS_DIR}/zstd/LICENSE "zstd: BSD licence"
  mingw-w64.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
    "mingw-w64 runtime and winpthreads"
  gcc-mingw-w64-runtime.txt /usr/share/doc/gcc-mingw-w64-base/copyright
    "GCC runtime of the mingw-w64 compiler: GPL 3 with the GCC Runtime Library Exception"
  GPL-3.txt /usr/share/common-licenses/GPL-3 "the GPL version 3 the exception refers to")
if(NOT WIN32)
  list(APPEND license_files gcc-runtime.txt /usr/share/doc/libstdc++6/copyright
       "GCC runtime (libstdc++, libgcc) the Linux veldor-pack links")
endif()
set(license_list "")
while(license_files)
  list(POP_FRONT license_files name file description)
  install(FILES ${file} DESTINATION ${VELDOR_INSTALL_DOCDIR}/licenses RENAME ${name})
  string(APPEND license_list "  ${name}: ${description}\n")
endwhile()
configure_file(${PROJECT_SOURCE_DIR}/cmake/licenses-readme.txt.in
  ${package_build_dir}/licenses-readme.txt @ONLY)
install(FILES ${package_build_dir}/licenses-readme.txt
  DESTINATION ${VELDOR_INSTALL_DOCDIR}/licenses RENAME README.txt)
