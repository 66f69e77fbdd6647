/*
 * Checks the exact wording of sizes, progress and summaries against literal strings. The
 * ProgressLine tests pass in made-up times, so they never wait, and capture the output in a memory
 * stream, where carriage returns and blanks can be compared byte by byte.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace veldor {
namespace {

TEST(HumanSizeTest, PicksTheUnit) {
  const struct {
    uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {3072, "3.0 KiB"},
      {1048575, "1.0 MiB"},  // would round to 1024.0 KiB
      {1048576, "1.0 MiB"},
      {5u * 1048576 / 2, "2.5 MiB"},
      {uint64_t{3} << 30, "3.0 GiB"},
      {uint64_t{1} << 40, "1.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

// Speed rounds to the nearest tenth while the percentage rounds down: 9999999 of 10000000 bytes in
// 2 seconds is 4.9999995 MB/s, shown as 5.0, yet still 99%. The rows with 0 seconds show no speed,
// and the last one has a total of 0.
TEST(ProgressTextTest, PercentAndSpeed) {
  const struct {
    uint64_t done;
    uint64_t total;
    double seconds;
    std::string text;
  } cases[] = {
      {0, 1000, 0, "veldor-pack: compressing   0%"},
      {420, 1000, 0.0001, "veldor-pack: compressing  42% at 4.2 MB/s"},
      {999, 1000, 1, "veldor-pack: compressing  99% at 0.0 MB/s"},
      {9999999, 10000000, 2, "veldor-pack: compressing  99% at 5.0 MB/s"},
      {10000000, 10000000, 2, "veldor-pack: compressing 100% at 5.0 MB/s"},
      {0, 0, 0, "veldor-pack: compressing 100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.done, c.total, c.seconds), c.text) << c.done;
  }
}

// What a ProgressLine wrote, through a memory stream.
class ProgressLineTest : public testing::Test {
 protected:
  void SetUp() override {
    // open_memstream updates buffer_ and size_ only when the stream is flushed or closed.
    stream_ = open_memstream(&buffer_, &size_);
    ASSERT_NE(stream_, nullptr);
  }
  // Runs even when SetUp failed, hence the test for null. The stream must be closed before its
  // buffer is freed, because closing may still write to it.
  void TearDown() override {
    if (stream_) std::fclose(stream_);
    std::free(buffer_);
  }
  // Returns all output since the test began, so later expectations repeat the earlier lines. It is
  // a copy, as further writes may move the buffer.
  std::string written() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

  using Clock = ProgressLine::Clock;
  // Only differences from this point matter to ProgressLine, so its own value is arbitrary.
  const Clock::time_point start_ = Clock::time_point() + std::chrono::hours(1);
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

TEST_F(ProgressLineTest, RedrawsAtMostFourTimesASecondThenErases) {
  using std::chrono::milliseconds;
  {
    // The inner scope ends the line's life, so that the erasing is in the stream before it is
    // checked.
    ProgressLine line(stream_, 100000000, start_);
    line.update(0, start_);
    line.update(1000000, start_ + milliseconds(100));  // too soon
    line.update(2000000, start_ + milliseconds(249));  // too soon
    EXPECT_EQ(written(), "\rveldor-pack: compressing   0%");
    // This is 1000 ms after the last drawn line, and the dropped updates do not count. The one at
    // 1100 ms comes only 100 ms after this one and is dropped as well.
    line.update(50000000, start_ + milliseconds(1000));
    line.update(60000000, start_ + milliseconds(1100));  // too soon
    line.update(100000000, start_ + milliseconds(2000));
    EXPECT_EQ(written(),
              "\rveldor-pack: compressing   0%"
              "\rveldor-pack: compressing  50% at 50.0 MB/s"
              "\rveldor-pack: compressing 100% at 50.0 MB/s");
  }
  // Erased with as many blanks as the longest line had.
  const std::string erase = "\r" + std::string(42, ' ') + "\r";
  const std::string all = written();
  // Guards the subtraction below, which would wrap round if the output were shorter.
  ASSERT_GE(all.size(), erase.size());
  EXPECT_EQ(all.substr(all.size() - erase.size()), erase);
}

TEST_F(ProgressLineTest, ShorterLinesBlankTheRestOfLongerOnes) {
  {
    ProgressLine line(stream_, 1000000000, start_);
    line.update(500000000, start_ + std::chrono::seconds(1));
    line.update(600000000, start_ + std::chrono::hours(1000000));
  }
  EXPECT_EQ(written(),
            "\rveldor-pack: compressing  50% at 500.0 MB/s"
            "\rveldor-pack: compressing  60% at 0.0 MB/s  "
            "\r" + std::string(43, ' ') + "\r");
}

// Without an update the width stays 0, and the destructor must leave the stream untouched.
TEST_F(ProgressLineTest, NothingDrawnNothingErased) {
  { ProgressLine line(stream_, 1000, start_); }
  EXPECT_EQ(written(), "");
}

// Most records are copies of an earlier one with a few fields changed, so a change to payload_only
// reaches all but linked. Its 1024 bytes out of 3072 give the 33.3%.
TEST(SummaryTextTest, OneLinePerMode) {
  Summary payload_only;
  payload_only.files = 3;
  payload_only.input_bytes = 3072;
  payload_only.payload_bytes = 1024;
  payload_only.output = "out/p.bin";
  payload_only.seconds = 0.123;

  Summary pack = payload_only;
  pack.files = 1;
  pack.executable_bytes = 420 * 1024;
  pack.output = "My App.exe";

  Summary empty_files = payload_only;
  // Without input bytes the percentage must be left out.
  empty_files.input_bytes = 0;
  empty_files.payload_bytes = 40;

  Summary with_memory = pack;
  with_memory.unpack_memory = uint64_t{32} << 20;
  Summary administrator = with_memory;
  administrator.asks_for_administrator = true;
  // Starts from a blank Summary, because a file count copied from the others would select the
  // wording for packed files.
  Summary linked;
  linked.payload_bytes = 2048;
  linked.executable_bytes = 500 * 1024;
  linked.output = "app.exe";
  linked.payload_file = "p.bin";
  linked.seconds = 2;

  const struct {
    Summary summary;
    std::string text;
  } cases[] = {
      {payload_only,
       "veldor-pack: packed 3 files (3.0 KiB) into 'out/p.bin': payload 1.0 KiB (33.3% of the "
       "input); packed in 0.12 s"},
      {pack,
       "veldor-pack: packed 1 file (3.0 KiB) into 'My App.exe': 420.0 KiB with a payload of "
       "1.0 KiB (33.3% of the input); packed in 0.12 s"},
      {with_memory,
       "veldor-pack: packed 1 file (3.0 KiB) into 'My App.exe': 420.0 KiB with a payload of "
       "1.0 KiB (33.3% of the input); packed in 0.12 s; unpacking needs about 32.0 MiB of memory"},
      {administrator,
       "veldor-pack: packed 1 file (3.0 KiB) into 'My App.exe': 420.0 KiB with a payload of "
       "1.0 KiB (33.3% of the input); packed in 0.12 s; unpacking needs about 32.0 MiB of "
       "memory; it asks for administrator rights at every start (--execution-level asInvoker "
       "runs it as the user who starts it)"},
      {empty_files,
       "veldor-pack: packed 3 files (0 bytes) into 'out/p.bin': payload 40 bytes; packed in 0.12 s"},
      {linked,
       "veldor-pack: linked the payload 'p.bin' (2.0 KiB) into 'app.exe': 500.0 KiB; packed in "
       "2.00 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_text(c.summary), c.text);
}

}  // namespace
}  // namespace veldor
