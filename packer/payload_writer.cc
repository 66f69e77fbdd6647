#include "payload_writer.h"

#include <algorithm>
#include <thread>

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

}  // namespace

PayloadWriter::PayloadWriter(ByteSink& sink, int level)
    : sink_(sink), cctx_(ZSTD_createCCtx()), out_(ZSTD_CStreamOutSize()) {
  if (!cctx_) throw PackError("cannot create the compressor: out of memory");
  ZSTD_CCtx* c = cctx_.get();
  set_parameter(c, ZSTD_c_compressionLevel, level, "level");
  // The launcher decodes with zstd's default limit of a 2^27 byte window.
  set_parameter(c, ZSTD_c_windowLog, payload_max_window_log, "window size");
  // The stream is compressed before its length is known.
  set_parameter(c, ZSTD_c_contentSizeFlag, 0, "content size flag");
  set_parameter(c, ZSTD_c_checksumFlag, 0, "checksum flag");
  // At least one worker even where the core count is unknown: zstd's output
  // is the same for any number of workers, but differs without any.
  const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  set_parameter(c, ZSTD_c_nbWorkers, workers, "number of threads");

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
    const bool done = directive == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
    if (done) return;
  }
}

void PayloadWriter::add_file(const std::u16string& name, const std::filesystem::path& source) {
  InputFile input(source);
  const uint64_t size = input.size();

  std::vector<unsigned char> head(2 * (name.size() + 1) + record_size_field_size);
  for (size_t i = 0; i < name.size(); ++i) store_le16(&head[2 * i], name[i]);
  store_le16(&head[2 * name.size()], 0);
  store_le64(&head[2 * (name.size() + 1)], size);
  compress(head.data(), head.size(), ZSTD_e_continue);

  // The size is already written, so the content must match it exactly.
  chunk_.resize(io_chunk_size);
  uint64_t left = size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk_.size()));
    const size_t n = input.read(chunk_.data(), want);
    if (n == 0) break;
    compress(chunk_.data(), n, ZSTD_e_continue);
    left -= n;
  }
  if (left > 0 || input.read(chunk_.data(), 1) != 0) {
    throw PackError("'" + printable(source.native()) + "' changed size while being packed");
  }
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

uint64_t write_payload(ByteSink& sink, const std::vector<PackEntry>& entries, int level) {
  PayloadWriter writer(sink, level);
  for (const PackEntry& entry : entries) writer.add_file(entry.name, entry.source);
  return writer.finish();
}

}  // namespace veldor
