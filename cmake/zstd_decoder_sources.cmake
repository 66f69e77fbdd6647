# The source files of zstd's decoder, below ZSTD_SOURCE_DIR (the lib/ folder
# of the Debian source the set-up script unpacks), and the settings the
# launcher builds them with: no legacy formats, no ELF-only assembly.
set(ZSTD_DECODER_SOURCES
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
set(ZSTD_DECODER_DEFINITIONS
  ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_)
