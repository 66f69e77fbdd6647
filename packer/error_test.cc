#include "error.h"

#include <gtest/gtest.h>

#include <string>

namespace veldor {
namespace {

TEST(PrintableTest, EscapesWhatCouldBreakTheLine) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xC3\xA9t\xC3\xA9/\xF0\x9D\x84\x9E", "\xC3\xA9t\xC3\xA9/\xF0\x9D\x84\x9E"},
      {"two\nlines\r", "two\\x0Alines\\x0D"},
      {"tab\there", "tab\\x09here"},
      {"del\x7F", "del\\x7F"},
      {"bad\xFF.txt", "bad\\xFF.txt"},
      {"cut\xE2\x82", "cut\\xE2\\x82"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veldor
