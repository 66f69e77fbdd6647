# zstd's decoder for the launcher, from the Debian source that the set-up
# script unpacks into the build tree. Decompression only: the launcher never
# compresses, and leaving the encoder out keeps the executable small.
set(ZSTD_SOURCE_DIR "${VELDOR_DEPS_DIR}/zstd/lib")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/zstd.h")
  message(FATAL_ERROR "zstd source not found in ${ZSTD_SOURCE_DIR}; run scripts/setup.sh")
endif()

add_library(zstd_decompress OBJECT
  ${ZSTD_SOURCE_DIR}/common/debug.c
  ${ZSTD_SOURCE_DIR}/common/entropy_common.c
  ${ZSTD_SOURCE_DIR}/common/error_private.c
  ${ZSTD_SOURCE_DIR}/common/fse_decompress.c
  ${ZSTD_SOURCE_DIR}/common/xxhash.c
  ${ZSTD_SOURCE_DIR}/common/zstd_common.c
  ${ZSTD_SOURCE_DIR}/decompress/huf_decompress.c
  ${ZSTD_SOURCE_DIR}/decompress/zstd_ddict.c
  ${ZSTD_SOURCE_DIR}/decompress/zstd_decompress.c
  ${ZSTD_SOURCE_DIR}/decompress/zstd_decompress_block.c)
# The amd64 assembly fast path is written for ELF targets only.
target_compile_definitions(zstd_decompress PRIVATE
  ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decompress PRIVATE -O2)
target_include_directories(zstd_decompress PUBLIC ${ZSTD_SOURCE_DIR})
