/*
 * Checks the bounded functions on both sides of their limit. Texts that fill a buffer to its last
 * place run in this process; texts one character too long run in child processes, since the abort
 * would end the test program. The child cases are found by name, so the strings in the
 * instantiation must match those given to CHILD_CASE.
 */
#include "base/bounded_string.h"

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace {

TEST(BoundedString, FillsUpToOneBelowTheCapacity) {
  wchar_t buffer[8];
  copy_wide_bounded(buffer, L"1234567", 8);
  EXPECT_STREQ(buffer, L"1234567");

  copy_wide_bounded(buffer, L"abc", 8);
  append_wide_bounded(buffer, L"def", 8);
  append_wide_char_bounded(buffer, L'g', 8);
  EXPECT_STREQ(buffer, L"abcdefg");

  copy_wide_bounded(buffer, L"", 8);
  append_narrow_widened(buffer, "VAR_12", 8);
  EXPECT_STREQ(buffer, L"VAR_12");
}

// Each case overflows its buffer by exactly one character.
CHILD_CASE(copy_overflow) {
  wchar_t buffer[4];
  copy_wide_bounded(buffer, L"abcd", 4);
  return 0;
}
CHILD_CASE(append_overflow) {
  wchar_t buffer[4] = L"ab";
  // Two characters used and two more give 2 + 2 >= 4: no place is left for the terminator.
  append_wide_bounded(buffer, L"cd", 4);
  return 0;
}
CHILD_CASE(append_char_overflow) {
  wchar_t buffer[4] = L"abc";
  append_wide_char_bounded(buffer, L'd', 4);
  return 0;
}
CHILD_CASE(append_narrow_overflow) {
  wchar_t buffer[4] = L"a";
  // b and c still fit; d finds 3 places used, and 3 + 1 >= 4 aborts.
  append_narrow_widened(buffer, "bcd", 4);
  return 0;
}

class BoundedOverflow : public testing::TestWithParam<std::string> {};

TEST_P(BoundedOverflow, AbortsWithoutAMessage) {
  ProcessResult result = run_child_case(GetParam());
  EXPECT_EQ(result.exit_code, abort_exit_code);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("Error, "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Helpers, BoundedOverflow,
                         testing::Values("copy_overflow", "append_overflow",
                                         "append_char_overflow", "append_narrow_overflow"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
