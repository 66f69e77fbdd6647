# zstd's whole library (compression and decompression, multithreaded) from
# the Debian source that the set-up script unpacks, built the same way for
# the Linux and the Windows packer: both run the same compressor, so they
# write the same bytes, and neither needs a zstd library at run time. On
# Windows zstd brings its own wrapper around Win32 threads.
set(ZSTD_SOURCE_DIR "${VELDOR_DEPS_DIR}/zstd/lib")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/zstd.h")
  message(FATAL_ERROR "zstd source not found in ${ZSTD_SOURCE_DIR}; run scripts/setup.sh")
endif()

file(GLOB _veldor_zstd_sources CONFIGURE_DEPENDS
  "${ZSTD_SOURCE_DIR}/common/*.c"
  "${ZSTD_SOURCE_DIR}/compress/*.c"
  "${ZSTD_SOURCE_DIR}/decompress/*.c")
add_library(veldor_zstd STATIC ${_veldor_zstd_sources})
# No assembly: the decoder's is ELF-only, and C alone builds the same on
# both systems.
target_compile_definitions(veldor_zstd PRIVATE
  ZSTD_MULTITHREAD ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_)
# Optimized in every build type: the sanitizer build's tests compress tens of
# megabytes at level 19.
target_compile_options(veldor_zstd PRIVATE -O3)
target_include_directories(veldor_zstd PUBLIC "${ZSTD_SOURCE_DIR}")
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(veldor_zstd PUBLIC Threads::Threads)
endif()
