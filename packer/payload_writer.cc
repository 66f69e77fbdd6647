// ZSTD_getFrameProgression and the parameter switch values.
#define ZSTD_STATIC_LINKING_ONLY
#include "payload_writer.h"

#include <algorithm>
#include <memory>

#include "error.h"
#include "payload/format.h"

namespace veldor {
namespace {

void set_parameter(ZSTD_CCtx* cctx, ZSTD_cParameter parameter, int value,
                   const char* what) {
  const size_t r = ZSTD_CCtx_setParameter(cctx, parameter, value);
  if (ZSTD_isError(r)) {
    throw PackError(std::string("cannot set the compressor's ") + what + ": " +
                    ZSTD_getErrorName(r));
  }
}

struct FreeParams {
  void operator()(ZSTD_CCtx_params* p) const { ZSTD_freeCCtxParams(p); }
};

uint64_t record_size(const PackEntry& entry) {
  return 2 * (entry.name.size() + 1) + record_size_field_size + entry.size;
}

// zstd gives every worker a context sized for the frame's whole parameters
// (match tables of 80 MiB at level 19, 640 MiB at 22), while the input is
// held once. The zstd command line compresses a stream that fits its job
// (four windows) as one job: one context, the input, and the job's whole
// output, where the packer's 4 MiB jobs pass theirs on at once. So the
// contexts beyond the first may take as much as the input, the bound of
// that output, and no more: on a large stream two workers at level 19, one
// at levels 20 to 22. The jobs run without long-distance matching (zstd
// runs it once, before them), so their context is sized without it.
int workers_within_memory(int level, const FramePlan& plan, uint64_t stream_size) {
  const std::unique_ptr<ZSTD_CCtx_params, FreeParams> params(ZSTD_createCCtxParams());
  if (!params) throw PackError("cannot size the compressor: out of memory");
  ZSTD_CCtxParams_init(params.get(), level);
  ZSTD_CCtxParams_setParameter(params.get(), ZSTD_c_windowLog, plan.window_log);
  ZSTD_CCtxParams_setParameter(params.get(), ZSTD_c_enableLongDistanceMatching, ZSTD_ps_disable);
  const uint64_t context = ZSTD_estimateCCtxSize_usingCCtxParams(params.get());
  const uint64_t input = std::min(stream_size, uint64_t{1} << plan.window_log);
  return static_cast<int>(1 + input / context);
}

}  // namespace

uint64_t record_stream_size(const std::vector<PackEntry>& entries) {
  uint64_t total = 2;  // the end record
  for (const PackEntry& entry : entries) total += record_size(entry);
  return total;
}

std::optional<std::string> payload_head_fault(std::string_view head) {
  if (head.size() < payload_magic_size ||
      head.compare(0, payload_magic_size, reinterpret_cast<const char*>(payload_magic),
                   payload_magic_size) != 0) {
    return "is not a payload: it does not begin with \"JXQ\"";
  }
  ZSTD_frameHeader header;
  const size_t result = ZSTD_getFrameHeader(&header, head.data() + payload_magic_size,
                                            head.size() - payload_magic_size);
  if (result != 0 || header.frameType != ZSTD_frame) {
    return "is not a payload: no zstd frame follows \"JXQ\"";
  }
  if (header.windowSize > (uint64_t{1} << payload_max_window_log)) {
    return "is not a payload the launcher decodes: its frame needs a window of " +
           std::to_string(header.windowSize >> 20) + " MiB, more than " +
           std::to_string((uint64_t{1} << payload_max_window_log) >> 20) + " MiB";
  }
  return std::nullopt;
}

int window_log_for(uint64_t stream_size) {
  int log = min_window_log;
  while (log < payload_max_window_log && (uint64_t{1} << log) < stream_size) ++log;
  return log;
}

// zstd sizes its parallel jobs at four times the window, and the window
// holds the whole stream, so left to itself it compresses any stream as one
// job on one core. Above the threshold the stream is cut into fixed 4 MiB
// jobs, each also seeing the 4 MiB before it, and long-distance matching
// (run over the whole stream before the jobs) finds the repeats that lie
// further back, such as a library bundled twice in different folders:
// nearly twice as fast on two cores for about 2% in size, where jobs
// without it lose every far repeat. (Where a worker's context outweighs
// the stream, the cap on the workers' memory leaves one to run the jobs.)
// Below 16 MiB the regular match finder reaches across the stream at the
// default level, so small applications, the common case, stay one job in
// the smallest frame. The measurements behind these choices are in
// bench/README.md ("Jobs and long-distance matching").
FramePlan plan_frame(uint64_t stream_size, int max_window_log) {
  FramePlan plan;
  plan.window_log = std::min(window_log_for(stream_size), max_window_log);
  if (stream_size > long_distance_threshold) {
    plan.long_distance = true;
    plan.job_size = parallel_job_size;
    // The overlap is the window >> (9 - overlap_log): 4 MiB for any window
    // from 2^22 to 2^27; a smaller window (a cap) overlaps whole, which is
    // zstd's largest overlap, 9.
    plan.overlap_log = std::min(9, 9 - (plan.window_log - 22));
  }
  return plan;
}

uint64_t unpack_memory(uint64_t stream_size, int max_window_log) {
  return std::min(stream_size, uint64_t{1} << plan_frame(stream_size, max_window_log).window_log);
}

void configure_compressor(ZSTD_CCtx* c, const CompressionSettings& settings,
                          uint64_t stream_size) {
  set_parameter(c, ZSTD_c_compressionLevel, settings.level, "level");
  const FramePlan plan = plan_frame(stream_size, settings.max_window_log);
  set_parameter(c, ZSTD_c_windowLog, plan.window_log, "window size");
  set_parameter(c, ZSTD_c_enableLongDistanceMatching,
                plan.long_distance ? ZSTD_ps_enable : ZSTD_ps_disable, "long-distance matching");
  // The launcher needs no content size; the header stays as it always was.
  set_parameter(c, ZSTD_c_contentSizeFlag, 0, "content size flag");
  set_parameter(c, ZSTD_c_checksumFlag, settings.checksum ? 1 : 0, "checksum flag");
  // At least one worker: zstd's output is the same for any number of
  // workers, but differs without any. (It compresses small streams on the
  // calling thread either way, decided by the size alone.)
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  int workers = std::clamp(settings.workers, 1, std::max(1, bounds.upperBound));
  // Only a stream cut into jobs holds a context per worker.
  if (plan.job_size != 0) {
    workers = std::min(workers, workers_within_memory(settings.level, plan, stream_size));
  }
  set_parameter(c, ZSTD_c_nbWorkers, workers, "number of threads");
  // Used only when the stream is compressed by workers (above 512 KiB).
  set_parameter(c, ZSTD_c_jobSize, plan.job_size, "job size");
  set_parameter(c, ZSTD_c_overlapLog, plan.overlap_log, "job overlap");
  // The exact length lets zstd size its tables to the input and makes it
  // check that the stream has exactly this length.
  const size_t r = ZSTD_CCtx_setPledgedSrcSize(c, stream_size);
  if (ZSTD_isError(r)) {
    throw PackError(std::string("cannot set the stream size: ") + ZSTD_getErrorName(r));
  }
}

PayloadWriter::PayloadWriter(ByteSink& sink, const CompressionSettings& settings,
                             uint64_t stream_size, ProgressSink progress)
    : sink_(sink),
      cctx_(ZSTD_createCCtx()),
      progress_(std::move(progress)),
      out_(ZSTD_CStreamOutSize()) {
  if (!cctx_) throw PackError("cannot create the compressor: out of memory");
  configure_compressor(cctx_.get(), settings, stream_size);
  sink_.write(payload_magic, payload_magic_size);
}

void PayloadWriter::compress(const void* data, size_t size, ZSTD_EndDirective directive) {
  ZSTD_inBuffer in{data, size, 0};
  for (;;) {
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    const size_t remaining = ZSTD_compressStream2(cctx_.get(), &out, &in, directive);
    if (ZSTD_isError(remaining)) {
      throw PackError(std::string("compression failed: ") + ZSTD_getErrorName(remaining));
    }
    sink_.write(out_.data(), out.pos);
    frame_size_ += out.pos;
    if (progress_) progress_(ZSTD_getFrameProgression(cctx_.get()).consumed);
    const bool done = directive == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
    if (done) return;
  }
}

void PayloadWriter::add_file(const PackEntry& entry) {
  const std::u16string& name = entry.name;
  InputFile input(entry.source);
  const auto changed = [&] {
    return PackError("'" + printable_path(entry.source) +
                     "' changed size while being packed");
  };
  if (input.size() != entry.size) throw changed();
  if (entry.id && input.id() != *entry.id) {
    throw PackError("'" + printable_path(entry.source) +
                    "' was replaced while being packed: it is no longer the file listed");
  }

  std::vector<unsigned char> head(2 * (name.size() + 1) + record_size_field_size);
  for (size_t i = 0; i < name.size(); ++i) store_le16(&head[2 * i], name[i]);
  store_le16(&head[2 * name.size()], 0);
  store_le64(&head[2 * (name.size() + 1)], entry.size);
  compress(head.data(), head.size(), ZSTD_e_continue);

  // The size is already written, so the content must match it exactly.
  chunk_.resize(io_chunk_size);
  uint64_t left = entry.size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk_.size()));
    const size_t n = input.read(chunk_.data(), want);
    if (n == 0) break;
    compress(chunk_.data(), n, ZSTD_e_continue);
    left -= n;
  }
  if (left > 0 || input.read(chunk_.data(), 1) != 0) throw changed();
}

uint64_t PayloadWriter::finish() {
  if (finished_) throw PackError("payload already finished");
  finished_ = true;
  const unsigned char end_record[2] = {0, 0};
  compress(end_record, sizeof end_record, ZSTD_e_end);

  const uint64_t before_padding = payload_magic_size + frame_size_;
  const uint64_t padding = payload_padding_size(before_padding);
  const unsigned char zeros[payload_trailer_alignment] = {};
  sink_.write(zeros, static_cast<size_t>(padding));

  unsigned char trailer[payload_trailer_size];
  store_le64(trailer, before_padding + padding);
  sink_.write(trailer, sizeof trailer);
  return before_padding + padding + payload_trailer_size;
}

uint64_t write_payload(ByteSink& sink, const std::vector<PackEntry>& entries,
                       const CompressionSettings& settings, const ProgressSink& progress) {
  PayloadWriter writer(sink, settings, record_stream_size(entries), progress);
  for (const PackEntry& entry : entries) writer.add_file(entry);
  return writer.finish();
}

}  // namespace veldor
