/*
 * Checks the window's pure helpers: how far the bar fills, how sizes scale and which name a path
 * gives. No window is opened, so the thread, the painting and the closing are not exercised here.
 */
#include "base/progress_window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgressWindow, TheBarFillsWithTheBytesUnpacked) {
  // 999 of 1000 on 300 pixels is 299.7, cut to 299: an unfinished unpack never shows a full bar.
  const struct {
    int width;
    uint64_t read, total;
    int filled;
  } cases[] = {
      {300, 0, 1000, 0},       {300, 500, 1000, 150},
      {300, 999, 1000, 299},   {300, 1000, 1000, 300},
      {300, 2000, 1000, 300},  // more than announced: full, never past the bar
      {300, 0, 0, 300},        // nothing to unpack is all done
      {0, 5, 10, 0},           {-4, 5, 10, 0},
      // Far beyond 32 bits: no overflow on the way.
      {1000, uint64_t{3} << 40, uint64_t{4} << 40, 750},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_bar_filled(c.width, c.read, c.total), c.filled)
        << c.width << " " << c.read << "/" << c.total;
  }
}

TEST(ProgressWindow, SizesScaleWithTheMonitorsDpi) {
  EXPECT_EQ(progress_window_scaled(380, 96), 380);
  EXPECT_EQ(progress_window_scaled(380, 144), 570);
  EXPECT_EQ(progress_window_scaled(380, 192), 760);
  // 15 * 120 is 1800; with 48 added and divided by 96 that is 19.25, cut to 19. The exact size is
  // 18.75.
  EXPECT_EQ(progress_window_scaled(15, 120), 19) << "rounded to the nearest pixel";
  EXPECT_EQ(progress_window_scaled(380, 0), 380) << "no DPI known: 96";
}

TEST(ProgressWindow, AProgramWithoutARecordedNameGoesByItsFileName) {
  const struct {
    const wchar_t* path;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\Users\\ada\\Downloads\\Greeter.exe", L"Greeter"},
      {L"\\\\?\\D:\\tools\\my.tool.v2.exe", L"my.tool.v2"},
      {L"C:/apps/caf\u00E9.exe", L"caf\u00E9"},
      {L"C:\\apps\\noext", L"noext"},
      {L"C:\\apps\\.hidden", L".hidden"},
  };
  for (const auto& c : cases) {
    wchar_t name[64];
    program_name_of(c.path, name, 64);
    EXPECT_EQ(std::wstring(name), c.name) << c.path;
  }
  // Room for four characters and the terminator. The extension is dropped before the cut, so only
  // "abcdefgh" is shortened.
  wchar_t small[5];
  program_name_of(L"C:\\a\\abcdefgh.exe", small, 5);
  EXPECT_EQ(std::wstring(small), L"abcd") << "cut to the buffer";
}

}  // namespace
