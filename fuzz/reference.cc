#include "reference.h"

#include <zstd.h>

#include <algorithm>

namespace fuzz {

namespace {

// The launcher offers zstd 131072 bytes of output at the start of every
// frame. zstd decodes a frame whose declared content size fits the output
// in a single pass, and that pass does not apply the window limit; so the
// first call for each frame here offers the same, or both would disagree
// about frames with a content size, a small content and a large window.
const size_t first_call_output = 131072;

class FrameDecoder {
 public:
  FrameDecoder(const uint8_t* src, size_t size, size_t limit)
      : src_(src), size_(size), limit_(limit) {}
  ~FrameDecoder() { ZSTD_freeDCtx(context_); }
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Decodes the next frame, in one piece, behind what is there. False when
  // nothing more can be decoded: the input is used up, a frame failed or
  // was cut short, or the limit was reached.
  bool next_frame() {
    if (stopped_ || pos_ >= size_) return false;
    frame_begin_ = out_.size();
    frame_input_begin_ = pos_;
    // A fresh context for each frame. zstd keeps its stream buffers from
    // one frame to the next, and a frame whose content exceeds its declared
    // size fails only once it overflows them; with buffers sized for this
    // frame alone, this reading fails no later than the launcher's.
    ZSTD_freeDCtx(context_);
    context_ = ZSTD_createDCtx();
    size_t space = first_call_output;
    for (;;) {
      size_t used = out_.size();
      out_.resize(used + space);
      ZSTD_outBuffer output{&out_[0], out_.size(), used};
      ZSTD_inBuffer input{src_, size_, pos_};
      size_t result = ZSTD_decompressStream(context_, &output, &input);
      if (ZSTD_isError(result)) {
        salvage();
        too_big_ = out_.size() > limit_;
        decoder_error_ = true;
        stopped_ = true;
        frame_complete_ = false;
        return true;
      }
      bool progress = input.pos != pos_ || output.pos != used;
      bool output_full = output.pos == output.size;
      pos_ = input.pos;
      out_.resize(output.pos);
      if (out_.size() > limit_) {
        too_big_ = true;
        stopped_ = true;
        return false;
      }
      if (result == 0) {
        frame_complete_ = true;
        return true;
      }
      if (!output_full && (pos_ >= size_ || !progress)) {
        // The input ends inside the frame.
        cut_short_ = true;
        stopped_ = true;
        frame_complete_ = false;
        return true;
      }
      space = std::max(space, out_.size());
    }
  }

  const std::string& out() const { return out_; }
  bool decoder_error() const { return decoder_error_; }
  bool cut_short() const { return cut_short_; }
  bool too_big() const { return too_big_; }
  // Whether the last frame decoded ended, its checksum verified.
  bool frame_complete() const { return frame_complete_; }

 private:
  // After a failed frame: as much of its output as zstd gives before the
  // failure. A failing call hands out nothing, so the frame is decoded
  // again with the input given a little at a time: in steps of 64 bytes to
  // find the step that fails, then once more, byte by byte over that step.
  // The launcher cannot have received more than this.
  void salvage() {
    restart();
    size_t good_end = frame_input_begin_;
    size_t end = frame_input_begin_;
    bool failed = false;
    while (end < size_ && !failed) {
      end = std::min(size_, end + 64);
      if (!feed_to(end)) {
        failed = true;
      } else if (frame_done_ || out_.size() > limit_) {
        return;
      } else {
        good_end = end;
      }
    }
    if (!failed) return;
    restart();
    if (good_end > frame_input_begin_ && !feed_to(good_end)) return;
    for (size_t e = good_end + 1; e <= end; ++e) {
      if (!feed_to(e) || frame_done_ || out_.size() > limit_) return;
    }
  }

  void restart() {
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
    out_.resize(frame_begin_);
    pos_ = frame_input_begin_;
    frame_done_ = false;
  }

  // Gives the decoder the input up to `end` and takes all it produces.
  // False when a call fails; its output is dropped, as zstd reports none.
  bool feed_to(size_t end) {
    for (;;) {
      size_t used = out_.size();
      out_.resize(used + 2 * first_call_output);
      ZSTD_outBuffer output{&out_[0], out_.size(), used};
      ZSTD_inBuffer input{src_, end, pos_};
      size_t result = ZSTD_decompressStream(context_, &output, &input);
      if (ZSTD_isError(result)) {
        out_.resize(used);
        return false;
      }
      bool progress = input.pos != pos_ || output.pos != used;
      pos_ = input.pos;
      out_.resize(output.pos);
      if (result == 0) {
        frame_done_ = true;
        return true;
      }
      if (!progress || out_.size() > limit_) return true;
    }
  }

  const uint8_t* src_;
  size_t size_;
  size_t limit_;
  ZSTD_DCtx* context_ = nullptr;
  size_t pos_ = 0;
  std::string out_;
  size_t frame_begin_ = 0;
  size_t frame_input_begin_ = 0;
  bool frame_complete_ = false;
  bool frame_done_ = false;
  bool stopped_ = false;
  bool decoder_error_ = false;
  bool cut_short_ = false;
  bool too_big_ = false;
};

class RecordParser {
 public:
  explicit RecordParser(FrameDecoder& frames) : frames_(frames) {}

  // Makes `count` bytes available behind the cursor, decoding further
  // frames as needed; false when the payload holds fewer.
  bool need(uint64_t count) {
    while (frames_.out().size() - cursor_ < count) {
      if (!frames_.next_frame()) return false;
    }
    return true;
  }

  uint64_t available() const { return frames_.out().size() - cursor_; }

  uint16_t unit() {
    const std::string& out = frames_.out();
    uint16_t value = static_cast<uint16_t>(static_cast<uint8_t>(out[cursor_]) |
                                           (static_cast<uint8_t>(out[cursor_ + 1]) << 8));
    cursor_ += 2;
    return value;
  }

  uint64_t u64() {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(frames_.out()[cursor_ + i]);
    cursor_ += 8;
    return value;
  }

  std::string take(uint64_t count) {
    std::string bytes = frames_.out().substr(cursor_, count);
    cursor_ += count;
    return bytes;
  }

  size_t cursor() const { return cursor_; }

 private:
  FrameDecoder& frames_;
  size_t cursor_ = 0;
};

// A record's name holds at most this many units before its zero unit.
const size_t max_name_units = 1023;

}  // namespace

Reference read_reference(const uint8_t* data, size_t size, size_t limit) {
  Reference ref;
  if (size < 3 || data[0] != 'J' || data[1] != 'X' || data[2] != 'Q') {
    ref.verdict = Reference::Verdict::bad_header;
    ref.why = "header";
    return ref;
  }
  FrameDecoder frames(data + 3, size - 3, limit);
  RecordParser parser(frames);
  auto finish = [&](Reference::Verdict verdict, const char* why) {
    ref.verdict = frames.too_big() ? Reference::Verdict::too_big : verdict;
    ref.why = why;
    ref.decoder_error = frames.decoder_error();
    ref.cut_short = frames.cut_short();
    return ref;
  };

  for (;;) {
    std::u16string name;
    for (;;) {
      if (!parser.need(2)) return finish(Reference::Verdict::malformed, "stream ends in a name");
      uint16_t unit = parser.unit();
      if (unit == 0) break;
      if (name.size() == max_name_units) return finish(Reference::Verdict::malformed, "name too long");
      name.push_back(static_cast<char16_t>(unit));
    }
    if (ref.first == Reference::First::unavailable) {
      ref.first = name.empty() ? Reference::First::end_record : Reference::First::name;
      ref.first_name = name;
    }
    if (name.empty()) {
      // The frame that gave the end record must end right behind it (its
      // checksum verified); nothing behind it is read.
      if (!frames.frame_complete()) {
        return finish(Reference::Verdict::malformed, "the frame does not end after the end record");
      }
      if (parser.available() != 0) {
        return finish(Reference::Verdict::malformed, "decoded bytes after the end record");
      }
      return finish(Reference::Verdict::well_formed, "");
    }
    if (!parser.need(8)) return finish(Reference::Verdict::malformed, "stream ends in a size");
    uint64_t record_size = parser.u64();
    bool complete = parser.need(record_size);
    uint64_t present = std::min<uint64_t>(record_size, parser.available());
    ref.records.push_back(RefRecord{name, record_size, parser.take(present), complete});
    if (!complete) return finish(Reference::Verdict::malformed, "stream ends in a record's content");
  }
}

}  // namespace fuzz
