/*
 * Turns sizes, speeds and times into the text shown to the user. human_size, progress_text and
 * summary_text only build strings, while ProgressLine writes to its stream. It draws what
 * progress_text returns and keeps the widest line so far in width_, from which both the padding
 * and the final erasing are worked out.
 */
#include "report.h"

#include <algorithm>

#include "error.h"
#include "system.h"

namespace veldor {
namespace {

// The pattern must take exactly one double. Text beyond 63 characters would be cut.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string human_size(uint64_t bytes) {
  if (bytes < 1024) return count(bytes, "byte", "bytes");
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Moves up while the value would print as 1024.0 or more.
  while (value >= 1023.95 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return format("%.1f ", value) + units[unit];
}

// A total of 0 counts as done, which also keeps it out of the division.
std::string progress_text(uint64_t done, uint64_t total, double seconds) {
  // Rounded down and kept below 100 until done, so that 100% means finished.
  const unsigned percent =
      done >= total ? 100 : std::min(99u, static_cast<unsigned>(100.0 * done / total));
  char text[96];
  std::snprintf(text, sizeof text, "veldor-pack: compressing %3u%%", percent);
  std::string line = text;
  // MB is 1000000 bytes here, unlike the binary units of human_size.
  if (seconds > 0) line += " at " + format("%.1f MB/s", done / 1e6 / seconds);
  return line;
}

// The stream is borrowed: it must stay open until the destructor has run, and is not closed here.
ProgressLine::ProgressLine(std::FILE* out, uint64_t total, Clock::time_point start)
    : out_(out), total_(total), start_(start) {}

ProgressLine::~ProgressLine() {
  // Nothing was drawn, so nothing is written.
  if (width_ == 0) return;
  write_text(out_, "\r" + std::string(width_, ' ') + "\r");
  std::fflush(out_);
}

void ProgressLine::update(uint64_t done, Clock::time_point now) {
  // A skipped update is dropped, not kept for later, so even the final 100% may never show.
  if (drawn_at_ && now - *drawn_at_ < interval) return;
  drawn_at_ = now;
  const std::string text =
      progress_text(done, total_, std::chrono::duration<double>(now - start_).count());
  // Pads over the rest of a longer previous line.
  const size_t pad = width_ > text.size() ? width_ - text.size() : 0;
  write_text(out_, "\r" + text + std::string(pad, ' '));
  std::fflush(out_);
  // Never shrinks, so the erasing covers the widest line even after shorter ones.
  width_ = std::max(width_, text.size());
}

std::string summary_text(const Summary& s) {
  std::string text = "veldor-pack: ";
  const std::string out = "'" + printable(s.output) + "'";
  // The presence of a file count selects the wording: packed from files, or linked from a ready
  // payload.
  if (s.files) {
    text += "packed " + count(*s.files, "file", "files") + " (" + human_size(s.input_bytes) +
            ") into " + out + ": ";
    std::string payload = human_size(s.payload_bytes);
    // Empty input has no meaningful percentage and would divide by zero.
    if (s.input_bytes > 0) {
      payload += " (" + format("%.1f%%", 100.0 * s.payload_bytes / s.input_bytes) +
                 " of the input)";
    }
    if (s.executable_bytes) {
      text += human_size(*s.executable_bytes) + " with a payload of " + payload;
    } else {
      text += "payload " + payload;
    }
  } else {
    text += "linked the payload '" + printable(s.payload_file) + "' (" +
            human_size(s.payload_bytes) + ") into " + out + ": " +
            human_size(s.executable_bytes.value_or(0));
  }
  // The packing's time apart from the unpacking's memory: the two read as
  // one figure otherwise.
  text += "; packed in " + format("%.2f s", s.seconds);
  if (s.unpack_memory) text += "; unpacking needs about " + human_size(*s.unpack_memory) + " of memory";
  if (s.asks_for_administrator) {
    text += "; it asks for administrator rights at every start (--execution-level asInvoker "
            "runs it as the user who starts it)";
  }
  return text;
}

}  // namespace veldor
