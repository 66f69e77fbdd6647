# zstd's decoder for the launcher, from the Debian source that the set-up
# script unpacks into the build tree. Decompression only: the launcher never
# compresses, and leaving the encoder out keeps the executable small.
set(ZSTD_SOURCE_DIR "${VELDOR_DEPS_DIR}/zstd/lib")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/zstd.h")
  message(FATAL_ERROR "zstd source not found in ${ZSTD_SOURCE_DIR}; run scripts/setup.sh")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/zstd_decoder_sources.cmake)
add_library(zstd_decompress OBJECT ${ZSTD_DECODER_SOURCES})
target_compile_definitions(zstd_decompress PRIVATE ${ZSTD_DECODER_DEFINITIONS})
target_compile_options(zstd_decompress PRIVATE -O2)
target_include_directories(zstd_decompress PUBLIC ${ZSTD_SOURCE_DIR})
