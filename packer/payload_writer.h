// Streams files into a payload: "JXQ", one zstd frame holding the record
// stream, zero padding, and the trailer.
#ifndef VELDOR_PACKER_PAYLOAD_WRITER_H
#define VELDOR_PACKER_PAYLOAD_WRITER_H

#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "file_list.h"
#include "payload/format.h"

namespace veldor {

struct CompressionSettings {
  int level = 19;
  bool checksum = true;
  // Compression threads, at most: a stream cut into jobs gets only as many
  // as hold no more memory, all told, than the zstd command line compressing
  // it as one job (configure_compressor). The bytes do not depend on it.
  int workers = 1;
  // A cap on the frame's window, and so on the memory unpacking needs.
  int max_window_log = payload_max_window_log;
};

// The exact length of the record stream for `entries` at their listed sizes.
uint64_t record_stream_size(const std::vector<PackEntry>& entries);

inline constexpr int min_window_log = 10;  // zstd's smallest window

// The frame's window: the smallest power of two that holds the whole stream,
// from 2^10 up to the launcher's 2^27. The launcher's decoder allocates a
// buffer of this size, so a small application must not ask for 128 MiB.
int window_log_for(uint64_t stream_size);

// Streams above this size get long-distance matching and are cut into jobs
// that the cores compress in parallel.
inline constexpr uint64_t long_distance_threshold = uint64_t{16} << 20;
inline constexpr int parallel_job_size = 4 << 20;

// How the frame is compressed; a function of the stream's size and the
// window cap alone, so that the bytes never depend on the machine.
struct FramePlan {
  int window_log = min_window_log;
  bool long_distance = false;
  int job_size = 0;     // 0: zstd's choice
  int overlap_log = 0;  // 0: zstd's choice
};
FramePlan plan_frame(uint64_t stream_size, int max_window_log = payload_max_window_log);

// How much of a payload file payload_head_fault reads: the magic and the
// largest zstd frame header.
inline constexpr size_t payload_head_size = payload_magic_size + 18;

// Why `head`, the first bytes of a file given as a payload (all of it when
// it is shorter than payload_head_size), cannot be one the launcher
// decodes, worded to follow "--from-payload 'x' "; nothing when it begins
// with the magic and a zstd frame header the launcher accepts.
std::optional<std::string> payload_head_fault(std::string_view head);

// About the memory the launcher's decoder needs for the frame plan_frame()
// gives: its window, or the whole stream when that is smaller.
uint64_t unpack_memory(uint64_t stream_size, int max_window_log = payload_max_window_log);

// Sets every compression parameter of the frame on `cctx`: the level, the
// frame plan for `stream_size`, the flags, the workers (capped for a stream
// in jobs), and `stream_size` as the exact length to come. PayloadWriter
// compresses with exactly these; the benchmark's packing floor uses them
// too. Throws PackError.
void configure_compressor(ZSTD_CCtx* cctx, const CompressionSettings& settings,
                          uint64_t stream_size);

// Told how many bytes of the record stream have been compressed so far.
using ProgressSink = std::function<void(uint64_t done)>;

class PayloadWriter {
 public:
  // Writes the header at once. `stream_size` is record_stream_size() of the
  // files that will be added: it sizes the window, and a stream that ends
  // up longer or shorter is an error.
  PayloadWriter(ByteSink& sink, const CompressionSettings& settings, uint64_t stream_size,
                ProgressSink progress = {});
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // `entry.name` must already satisfy payload_name()'s rules; the file must
  // still have `entry.size` bytes.
  void add_file(const PackEntry& entry);
  // Writes the end record, closes the frame, pads and writes the trailer.
  // Returns the payload's total length.
  uint64_t finish();

 private:
  void compress(const void* data, size_t size, ZSTD_EndDirective directive);

  struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  ByteSink& sink_;
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx_;
  ProgressSink progress_;
  std::vector<unsigned char> out_;
  std::vector<unsigned char> chunk_;
  uint64_t frame_size_ = 0;
  bool finished_ = false;
};

// The whole payload for `entries`, in their order. Returns its length.
uint64_t write_payload(ByteSink& sink, const std::vector<PackEntry>& entries,
                       const CompressionSettings& settings, const ProgressSink& progress = {});

}  // namespace veldor

#endif  // VELDOR_PACKER_PAYLOAD_WRITER_H
