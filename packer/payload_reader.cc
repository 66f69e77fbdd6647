/*
 * Decodes a payload in one forward pass and checks it on the way. read_payload fetches it in
 * chunks, tests the magic and frame header on the first, and feeds the zstd decoder, whose output
 * goes straight to RecordParser. That parser is a state machine that cuts the stream into name,
 * size and content and passes files to the visitor, keeping the counts in its facts. Bytes after
 * the frame are gathered and compared with the expected padding and trailer. Faults throw from
 * wherever they are found, so the visitor may already hold part of the files.
 */
#include "payload_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "case_folding.h"
#include "error.h"
#include "payload/record_name.h"
#include "utf.h"

namespace veldor {
namespace {

[[noreturn]] void damaged(const std::string& why) {
  throw ProgramFault("has a damaged payload: " + why);
}

std::string shown(const std::u16string& name) {
  return "'" + printable(utf16_to_utf8(name)) + "'";
}

// The record stream, taken in whatever pieces the decoder gives.
class RecordParser {
 public:
  explicit RecordParser(RecordVisitor& visitor) : visitor_(visitor) {}

  // A piece may end at any byte, even inside a field. The take_ methods receive data and size by
  // reference and advance both, so the loop goes on in the next state with what is left. An empty
  // piece after the end record passes; a byte there is a fault.
  void take(const char* data, size_t size) {
    facts.stream_size += size;
    while (size > 0) {
      switch (state_) {
        case State::name: take_name(data, size); break;
        case State::size: take_size(data, size); break;
        case State::content: take_content(data, size); break;
        case State::ended: damaged("it holds data behind its end record");
      }
    }
  }

  bool ended() const { return state_ == State::ended; }
  PayloadFacts facts;

 private:
  enum class State { name, size, content, ended };

  void take_name(const char*& data, size_t& size) {
    while (size > 0) {
      pending_ += *data++;
      --size;
      // Half a unit waits in pending_ until its second byte comes, perhaps with the next piece.
      if (pending_.size() < 2) continue;
      const char16_t unit = get_unit();
      pending_.clear();
      if (unit != 0) {
        // Tested before the append, so a name of exactly the limit passes and name_ cannot grow
        // beyond it.
        if (name_.size() == record_name_max_units) {
          damaged("a name is longer than the launcher's " + std::to_string(record_name_max_units) +
                  " units");
        }
        name_ += unit;
        continue;
      }
      // A zero unit closes a name; with no name before it, it is the end record.
      if (name_.empty()) {
        state_ = State::ended;
        return;
      }
      check_name();
      state_ = State::size;
      return;
    }
  }

  void take_size(const char*& data, size_t& size) {
    while (size > 0 && pending_.size() < record_size_field_size) {
      pending_ += *data++;
      --size;
    }
    if (pending_.size() < record_size_field_size) return;
    left_ = load_le64(reinterpret_cast<const unsigned char*>(pending_.data()));
    pending_.clear();
    ++facts.files;
    facts.unpacked_size += left_;
    visitor_.file_begins(name_, left_);
    state_ = State::content;
    // An empty file must end here: take() enters take_content only while bytes remain, so
    // file_ends would otherwise wait for the next piece.
    if (left_ == 0) end_file();
  }

  void take_content(const char*& data, size_t& size) {
    // The minimum is taken in 64 bits, so a huge declared size is not cut down before the
    // comparison.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, size));
    visitor_.file_bytes(data, n);
    data += n;
    size -= n;
    left_ -= n;
    if (left_ == 0) end_file();
  }

  void end_file() {
    visitor_.file_ends();
    // take_name relies on an empty name_ to recognise the end record.
    name_.clear();
    state_ = State::name;
  }

  char16_t get_unit() const {
    // Going through unsigned char stops sign extension: the bytes E9 00 must give 0x00E9.
    return static_cast<char16_t>(static_cast<unsigned char>(pending_[0]) |
                                 static_cast<unsigned char>(pending_[1]) << 8);
  }

  // The launcher's own rule, and the one the packer keeps: Windows must not
  // take two names for one file.
  void check_name() {
    const std::wstring wide(name_.begin(), name_.end());
    if (!record_name_is_plain(wide.c_str())) {
      damaged("it holds the name " + shown(name_) +
              ", which the launcher refuses to write (it is not a plain relative path)");
    }
    if (!folded_.insert(fold_case(name_)).second) {
      damaged("it holds the name " + shown(name_) + " twice (case aside)");
    }
  }

  RecordVisitor& visitor_;
  State state_ = State::name;
  std::string pending_;  // a unit or size field begun in the last piece
  std::u16string name_;
  uint64_t left_ = 0;  // of the file's content
  std::set<std::u16string> folded_;
};

struct DecoderFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

[[noreturn]] void trailer_fault() {
  damaged("the bytes behind its frame are not the padding and trailer it ends with");
}

// The bytes behind the frame: zero padding to the trailer's alignment, then
// the trailer, which gives the bytes in front of it.
void check_trailer(const std::string& behind, uint64_t frame_end, uint64_t payload_size) {
  const uint64_t padding = payload_padding_size(frame_end);
  // The length test comes first and short-circuits, so the later reads stay inside `behind`. With
  // a frame ending at 63, padding is 1, the trailer lies at 64 and holds 64, and the payload is 72
  // bytes long.
  const bool sound =
      behind.size() == padding + payload_trailer_size &&
      std::all_of(behind.begin(), behind.begin() + static_cast<std::ptrdiff_t>(padding),
                  [](char c) { return c == 0; }) &&
      load_le64(reinterpret_cast<const unsigned char*>(behind.data() + padding)) ==
          payload_size - payload_trailer_size;
  if (!sound) trailer_fault();
}

}  // namespace

PayloadFacts read_payload(const InputFile& file, const PackedProgram& program,
                          RecordVisitor& visitor, const PayloadBytesSink& raw) {
  RecordParser parser(visitor);
  // An empty payload gives an empty buffer, skips the loop and is reported as a frame that ends
  // early.
  std::vector<char> piece(std::min<uint64_t>(program.payload_size, io_chunk_size));
  std::vector<char> block(ZSTD_DStreamOutSize());
  std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
  if (!decoder) throw PackError("out of memory");
  ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, payload_max_window_log);

  uint64_t read = 0;  // of the payload
  uint64_t frame_end = 0;
  std::string behind;  // the frame's end
  bool frame_done = false;
  while (read < program.payload_size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(program.payload_size - read, piece.size()));
    file.read_at(program.payload_offset + read, piece.data(), n);
    if (raw) raw(piece.data(), n);
    size_t start = 0;
    if (read == 0) {
      if (n < payload_magic_size ||
          !std::equal(payload_magic, payload_magic + payload_magic_size, piece.begin())) {
        damaged("it does not begin with the payload header");
      }
      ZSTD_frameHeader header;
      const size_t result =
          ZSTD_getFrameHeader(&header, piece.data() + payload_magic_size, n - payload_magic_size);
      // A positive result is the number of bytes zstd still wants, so a truncated header is
      // refused as well as an invalid one; the type test refuses skippable frames.
      if (ZSTD_isError(result) || result != 0 || header.frameType != ZSTD_frame) {
        damaged("its frame header is not a zstd frame's");
      }
      if (header.windowSize > uint64_t{1} << payload_max_window_log) {
        damaged("its frame needs a window of " + std::to_string(header.windowSize) +
                " bytes; the launcher decodes at most " +
                std::to_string(uint64_t{1} << payload_max_window_log));
      }
      parser.facts.window_size = header.windowSize;
      parser.facts.content_checksum = header.checksumFlag != 0;
      start = payload_magic_size;
    }
    read += n;
    // After the frame, the rest is gathered undecoded. The length check made when the frame ended
    // keeps this small.
    if (frame_done) {
      behind.append(piece.data(), n);
      continue;
    }
    ZSTD_inBuffer input{piece.data() + start, n - start, 0};
    for (;;) {
      ZSTD_outBuffer output{block.data(), block.size(), 0};
      const size_t result = ZSTD_decompressStream(decoder.get(), &output, &input);
      if (ZSTD_isError(result)) damaged(std::string("zstd: ") + ZSTD_getErrorName(result));
      parser.take(block.data(), output.pos);
      if (result == 0) {
        frame_done = true;
        // `read` already counts this piece, so read - n is where it began. For a 72-byte payload
        // read at once with a 60-byte frame, 72 - 72 + 3 + 60 = 63, and 9 bytes go to `behind`.
        frame_end = read - n + start + input.pos;
        behind.assign(piece.data() + start + input.pos, input.size - input.pos);
        // Known at once, so that garbage behind the frame is never read whole.
        if (program.payload_size - frame_end !=
            payload_padding_size(frame_end) + payload_trailer_size) {
          trailer_fault();
        }
        break;
      }
      // Room left in the block: the decoder has used all it was given.
      if (input.pos == input.size && output.pos < output.size) break;
    }
  }
  if (!frame_done) damaged("its frame ends early (is the file cut short?)");
  // A frame can be whole for zstd and still stop in the middle of a record.
  if (!parser.ended()) damaged("its frame ends before its end record");
  check_trailer(behind, frame_end, program.payload_size);
  return parser.facts;
}

}  // namespace veldor
