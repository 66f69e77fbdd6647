// Streams files into a payload: "JXQ", one zstd frame holding the record
// stream, zero padding, and the trailer.
#ifndef VELDOR_PACKER_PAYLOAD_WRITER_H
#define VELDOR_PACKER_PAYLOAD_WRITER_H

#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "file_list.h"

namespace veldor {

class PayloadWriter {
 public:
  // Writes the header at once.
  PayloadWriter(ByteSink& sink, int level);
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // `name` must already satisfy payload_name()'s rules.
  void add_file(const std::u16string& name, const std::filesystem::path& source);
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
  std::vector<unsigned char> out_;
  std::vector<unsigned char> chunk_;
  uint64_t frame_size_ = 0;
  bool finished_ = false;
};

// The whole payload for `entries`, in their order. Returns its length.
uint64_t write_payload(ByteSink& sink, const std::vector<PackEntry>& entries, int level);

}  // namespace veldor

#endif  // VELDOR_PACKER_PAYLOAD_WRITER_H
