// Floor (a): decodes the packed executable's zstd frame in memory with the
// launcher's own decoder build, into one reused 128 KiB block, writing
// nowhere. Only the decode is timed; reading the payload file is not.
//
//   floor_decode PAYLOAD      (the payload: "JXQ", the frame, padding, trailer)
#include <stdio.h>
#include <zstd.h>

#include <vector>

#include "bench_common.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 100;
  std::string payload = read_whole_file(argv[1]);
  if (payload.size() < 3 || payload.compare(0, 3, "JXQ") != 0) return 101;
  std::vector<unsigned char> block(131072);

  uint64_t begin = now_100ns();
  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  ZSTD_inBuffer in = {payload.data() + 3, payload.size() - 3, 0};
  uint64_t decoded = 0;
  for (;;) {
    ZSTD_outBuffer out = {block.data(), block.size(), 0};
    size_t result = ZSTD_decompressStream(decoder, &out, &in);
    if (ZSTD_isError(result)) {
      fprintf(stderr, "floor_decode: %s\n", ZSTD_getErrorName(result));
      return 102;
    }
    decoded += out.pos;
    if (result == 0) break;
    if (out.pos == 0 && in.pos == in.size) return 103;
  }
  ZSTD_freeDCtx(decoder);
  uint64_t end = now_100ns();

  Stamps stamps;
  stamps.add("begin", begin);
  stamps.add("end", end);
  stamps.add("decoded_bytes", decoded);
  stamps.add("peak", peak_working_set(GetCurrentProcess()));
  stamps.flush();
  return 0;
}
