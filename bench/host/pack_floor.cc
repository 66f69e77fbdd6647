// The floor of packing: the compression alone. Decodes a payload's frame
// back into its record stream (untimed), then compresses that stream in
// memory with the packer's own zstd parameters (configure_compressor, the
// packer's level and checksum defaults, and as many workers as veldor-pack
// would use here, its cap on them included), timing only that. Prints one
// JSON line; `same_frame` says whether the result is the payload's frame
// byte for byte, that is, whether the floor did exactly the packer's
// compression.
//
//   pack_floor PAYLOAD [--level N] [--no-checksum]
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_CCtx_getParameter
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "payload/format.h"
#include "payload_writer.h"
#include "system.h"

namespace {

using namespace veldor;
using Clock = std::chrono::steady_clock;

struct FreeDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

std::string read_whole(const std::filesystem::path& path) {
  InputFile file(path);
  std::string bytes(file.size(), '\0');
  if (!bytes.empty()) file.read_at(0, bytes.data(), bytes.size());
  return bytes;
}

// The payload's frame: behind "JXQ", up to where zstd says it ends.
std::string frame_of(const std::string& payload) {
  if (payload.size() < payload_magic_size ||
      std::memcmp(payload.data(), payload_magic, payload_magic_size) != 0) {
    throw PackError("not a payload: no \"JXQ\" header");
  }
  const char* frame = payload.data() + payload_magic_size;
  const size_t size =
      ZSTD_findFrameCompressedSize(frame, payload.size() - payload_magic_size);
  if (ZSTD_isError(size)) {
    throw PackError(std::string("not a payload: ") + ZSTD_getErrorName(size));
  }
  return std::string(frame, size);
}

std::string decode(const std::string& frame) {
  const std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
  if (!dctx) throw PackError("cannot create the decoder: out of memory");
  std::string stream;
  std::vector<char> block(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  for (size_t left = 1; left != 0;) {
    ZSTD_outBuffer out{block.data(), block.size(), 0};
    left = ZSTD_decompressStream(dctx.get(), &out, &in);
    if (ZSTD_isError(left)) throw PackError(std::string("decoding: ") + ZSTD_getErrorName(left));
    stream.append(block.data(), out.pos);
    if (left != 0 && out.pos == 0 && in.pos == in.size) throw PackError("the frame ends early");
  }
  return stream;
}

struct Compressed {
  double seconds = 0;
  std::string frame;
  int workers = 0;  // as configure_compressor set them, after its cap
};

// Timed from the context's creation to the frame's last byte, as the packer
// pays for both; the output goes to memory, reserved beforehand.
Compressed compress(const std::string& stream, const CompressionSettings& settings,
                    size_t expected_size) {
  Compressed result;
  result.frame.reserve(expected_size + ZSTD_CStreamOutSize());
  std::vector<char> out_block(ZSTD_CStreamOutSize());
  const Clock::time_point begin = Clock::now();
  const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
  if (!cctx) throw PackError("cannot create the compressor: out of memory");
  configure_compressor(cctx.get(), settings, stream.size());
  ZSTD_CCtx_getParameter(cctx.get(), ZSTD_c_nbWorkers, &result.workers);
  // All of the stream, then the end, as the packer's calls go (a first
  // call that ended the frame would replace the pledged size with its own).
  ZSTD_inBuffer in{stream.data(), stream.size(), 0};
  for (const ZSTD_EndDirective directive : {ZSTD_e_continue, ZSTD_e_end}) {
    for (;;) {
      ZSTD_outBuffer out{out_block.data(), out_block.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx.get(), &out, &in, directive);
      if (ZSTD_isError(left)) {
        throw PackError(std::string("compression: ") + ZSTD_getErrorName(left));
      }
      result.frame.append(out_block.data(), out.pos);
      if (directive == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CompressionSettings settings;  // the packer's defaults
    settings.workers = usable_cores();
    std::string payload_path;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--level" && i + 1 < args.size()) {
        settings.level = std::stoi(args[++i]);
      } else if (args[i] == "--no-checksum") {
        settings.checksum = false;
      } else if (payload_path.empty() && !args[i].empty() && args[i][0] != '-') {
        payload_path = args[i];
      } else {
        throw PackError("usage: pack_floor PAYLOAD [--level N] [--no-checksum]");
      }
    }
    if (payload_path.empty()) throw PackError("usage: pack_floor PAYLOAD [--level N] [--no-checksum]");

    const std::string frame = frame_of(read_whole(payload_path));
    const std::string stream = decode(frame);
    const Compressed c = compress(stream, settings, frame.size());
    std::printf(
        "{\"seconds\": %.6f, \"stream_bytes\": %zu, \"frame_bytes\": %zu, "
        "\"payload_frame_bytes\": %zu, \"same_frame\": %s, \"level\": %d, \"checksum\": %s, "
        "\"workers\": %d, \"zstd\": \"%s\"}\n",
        c.seconds, stream.size(), c.frame.size(), frame.size(),
        c.frame == frame ? "true" : "false", settings.level,
        settings.checksum ? "true" : "false", c.workers, ZSTD_versionString());
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack_floor: error: %s\n", e.what());
    return 1;
  }
}
