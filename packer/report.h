// What the tool tells the user on standard error besides errors: the
// progress line while compressing and the summary at the end.
#ifndef VELDOR_PACKER_REPORT_H
#define VELDOR_PACKER_REPORT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace veldor {

// "512 bytes", "3.0 KiB", "1.5 MiB", ...
std::string human_size(uint64_t bytes);

// "veldor-pack: compressing  42% at 12.3 MB/s"; no speed before any time
// has passed.
std::string progress_text(uint64_t done, uint64_t total, double seconds);

// A line on a terminal, redrawn in place at most every `interval` and
// erased when the object goes, so that what follows starts on a clean
// line, an error included. Times are passed in, which keeps it testable.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // A few updates per second: fast enough to look alive, rare enough not to
  // cost time or flicker.
  static constexpr std::chrono::milliseconds interval{250};

  ProgressLine(std::FILE* out, uint64_t total, Clock::time_point start);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // The first update draws at once, later ones once `interval` has passed.
  void update(uint64_t done, Clock::time_point now);

 private:
  std::FILE* out_;
  uint64_t total_;
  Clock::time_point start_;
  std::optional<Clock::time_point> drawn_at_;
  size_t width_ = 0;
};

struct Summary {
  std::optional<uint64_t> files;  // absent when linking a given payload
  uint64_t input_bytes = 0;       // the files' contents
  uint64_t payload_bytes = 0;
  std::optional<uint64_t> executable_bytes;  // absent for --payload-only
  std::string output;                        // OUT as given
  std::string payload_file;                  // --from-payload's file
  std::optional<uint64_t> unpack_memory;     // absent for --from-payload
  // An executable that asks for administrator rights only because no
  // --execution-level said otherwise.
  bool asks_for_administrator = false;
  double seconds = 0;
};

// One line, without the newline.
std::string summary_text(const Summary& summary);

}  // namespace veldor

#endif  // VELDOR_PACKER_REPORT_H
