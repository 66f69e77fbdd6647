#include "base/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring text_of(uint64_t read, uint64_t total, uint64_t elapsed_ms) {
  wchar_t text[96];
  progress_text(text, 96, read, total, elapsed_ms);
  return text;
}

// The total in the binary units veldor-pack's summary gives the same bytes.
TEST(ProgressLine, SaysHowMuchIsDoneOfHowManyBytesAndHowLongIsLeft) {
  const uint64_t mib = 1 << 20;
  const struct {
    uint64_t read, total, elapsed_ms;
    const wchar_t* text;
  } cases[] = {
      {42 * mib, 100 * mib, 2000, L"Unpacking: 42% of 100.0 MiB, 3 s left"},
      // Left time rounds up: work that is left never shows as 0 s.
      {99 * mib, 100 * mib, 1000, L"Unpacking: 99% of 100.0 MiB, 1 s left"},
      {0, 1717986918, 1500, L"Unpacking: 0% of 1.6 GiB"},
      {3072, 3072, 1500, L"Unpacking: 100% of 3.0 KiB"},
      {1023 * mib, 1023 * mib, 10, L"Unpacking: 100% of 1023.0 MiB"},
      {1, 3, 1000, L"Unpacking: 33% of 3 bytes, 2 s left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.read, c.total, c.elapsed_ms), c.text) << c.read << " of " << c.total;
  }
}

TEST(ProgressLine, OnlyAConsoleOfAProgramPackedForItGetsALine) {
  EXPECT_TRUE(progress_wanted(true, true, false));
  EXPECT_FALSE(progress_wanted(false, true, false)) << "not packed with --progress";
  EXPECT_FALSE(progress_wanted(true, false, false)) << "standard error is a pipe or a file";
  EXPECT_FALSE(progress_wanted(true, true, true)) << "a program with windows";
}

std::vector<std::wstring> drawn;
void capture(const wchar_t* text) { drawn.push_back(text); }

// Nothing for the first second; then at most one line per interval, each
// covering the one before; erased once at the end, and nothing after.
TEST(ProgressLine, AppearsAfterASecondIsRedrawnAFewTimesASecondAndIsErasedAtTheEnd) {
  drawn.clear();
  progress_begin(100000000, 5000, capture);
  progress_update(10000000, 5000);
  progress_update(50000000, 5000 + progress_delay_ms - 1);
  EXPECT_TRUE(drawn.empty()) << "drawn before a second had passed";
  progress_update(50000000, 5000 + progress_delay_ms);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0], L"\rUnpacking: 50% of 95.4 MiB, 1 s left");
  progress_update(60000000, 5000 + progress_delay_ms + progress_interval_ms - 1);
  EXPECT_EQ(drawn.size(), 1u) << "redrawn within the interval";
  progress_update(100000000, 5000 + progress_delay_ms + progress_interval_ms);
  ASSERT_EQ(drawn.size(), 2u);
  // Shorter than the line before: blanks cover the rest.
  EXPECT_EQ(drawn[1], L"\rUnpacking: 100% of 95.4 MiB" + std::wstring(9, L' '));
  progress_end();
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[2], L"\r" + std::wstring(drawn[0].size() - 1, L' ') + L"\r");
  progress_update(100000000, 9000);
  progress_end();
  EXPECT_EQ(drawn.size(), 3u) << "drawn or erased after the end";
}

TEST(ProgressLine, AQuickUnpackOrNoConsoleLeavesNothing) {
  drawn.clear();
  progress_begin(100000000, 0, capture);
  progress_update(100000000, progress_delay_ms - 1);
  progress_end();
  progress_begin(100000000, 0, nullptr);
  progress_update(50000000, 10 * progress_delay_ms);
  progress_end();
  EXPECT_TRUE(drawn.empty());
}

TEST(ProgressLine, OnlyAProgramWithWindowsPackedForItGetsAWindow) {
  EXPECT_TRUE(progress_window_wanted(true, true));
  EXPECT_FALSE(progress_window_wanted(false, true)) << "not packed with --progress";
  EXPECT_FALSE(progress_window_wanted(true, false)) << "a console program keeps its line";
}

// What the window was told, with the injected clock's times.
std::vector<std::wstring> window_calls;
void window_show(const wchar_t* title) { window_calls.push_back(std::wstring(L"show ") + title); }
void window_set(uint64_t read, uint64_t total, uint64_t elapsed_ms) {
  window_calls.push_back(L"set " + std::to_wstring(read) + L"/" + std::to_wstring(total) + L" at " +
                         std::to_wstring(elapsed_ms));
}
void window_close() { window_calls.push_back(L"close"); }
const ProgressWindow fake_window = {L"Greeter", window_show, window_set, window_close};

// Shown once, after the first second and with the figures already set; told
// every update after; closed once at the end, and nothing after.
TEST(ProgressLine, AWindowShowsAfterASecondAndClosesAtTheEnd) {
  window_calls.clear();
  progress_begin(1000, 7000, nullptr, &fake_window);
  progress_update(100, 7000 + progress_delay_ms - 1);
  EXPECT_TRUE(window_calls.empty()) << "shown before a second had passed";
  progress_update(400, 7000 + progress_delay_ms);
  progress_update(900, 7000 + progress_delay_ms + 10);
  progress_end();
  progress_update(1000, 9000);
  progress_end();
  const std::vector<std::wstring> expected = {L"set 400/1000 at 1000", L"show Greeter",
                                              L"set 900/1000 at 1010", L"close"};
  EXPECT_EQ(window_calls, expected);
}

// A start that ends within the second, or one with a console line, never
// shows a window (and never closes one it did not show).
TEST(ProgressLine, AQuickUnpackOrALineShowsNoWindow) {
  window_calls.clear();
  progress_begin(1000, 0, nullptr, &fake_window);
  progress_update(1000, progress_delay_ms - 1);
  progress_end();
  drawn.clear();
  progress_begin(1000, 0, capture, &fake_window);
  progress_update(500, 2 * progress_delay_ms);
  progress_end();
  EXPECT_TRUE(window_calls.empty());
  EXPECT_EQ(drawn.size(), 2u) << "the line is drawn and erased instead";
}

}  // namespace
