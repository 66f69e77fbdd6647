/*
 * Checks what each failure function prints and how it ends the process. Since these functions
 * never return, each runs as a CHILD_CASE in a process of its own, and the test compares the exit
 * code and both streams that run_child_case hands back. Trimming returns normally, so it is tested
 * in place from a table.
 */
#include "driver/fail.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "child_process.h"

namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

TEST(TrimLineBreak, RemovesOnlyTrailingCarriageReturnsAndLineFeeds) {
  const TrimCase cases[] = {
      {"File not found.\r\n", "File not found."},
      {"text \r\n", "text "},
      {"mixed\n\r\r\n\n", "mixed"},
      {"inner\r\nline\r\n", "inner\r\nline"},
      {"\r\n\r\n", ""},
      {"no break", "no break"},
      {"", ""},
  };
  for (const TrimCase& c : cases) {
    std::string text = c.text;
    trim_line_break(&text[0], (uint32_t)text.size());
    // Trimming writes terminators but leaves the string's size alone, so the comparison reads up
    // to the first one.
    EXPECT_EQ(std::string(text.c_str()), c.trimmed) << "for \"" << c.text << "\"";
  }
}

CHILD_CASE(fail) {
  fail("Error, something broke.");
}

CHILD_CASE(fail_spec) {
  fail_spec(L"{HOME}");
}

CHILD_CASE(fail_os_error) {
  // Base 0 accepts both decimal and 0x codes.
  fail_os_error("Error, couldn't launch child", (uint32_t)strtoul(argument.c_str(), NULL, 0));
}

TEST(Fail, WritesTheMessageAndOneLineFeedToStandardOutput) {
  ProcessResult result = run_child_case("fail");
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "Error, something broke.\r\n");
  EXPECT_EQ(result.err, "");
}

TEST(Fail, SpecFailureNamesTheSpecAndAborts) {
  ProcessResult result = run_child_case("fail_spec");
  EXPECT_EQ(result.exit_code, abort_exit_code);
  EXPECT_EQ(result.out, "");
  // Only the beginning must match, as abort may add text of its own.
  EXPECT_EQ(result.err.rfind("Error, couldn't runtime expand spec '{HOME}'.\r\n", 0), 0u)
      << result.err;
}

struct OsErrorCase {
  const char* code;
  const char* printed_code;
  // False leaves the text unchecked; it need not be empty.
  bool has_text;
};

TEST(Fail, OsErrorLineCarriesTheCodeAndTheTrimmedSystemText) {
  const OsErrorCase cases[] = {
      {"2", "2", true},                     // file not found
      {"0xC0000005", "-1073741819", false}, // highest bit set: printed signed
      {"0x2000FFFF", "536936447", false},   // no system text at all
  };
  for (const OsErrorCase& c : cases) {
    ProcessResult result = run_child_case("fail_os_error", c.code);
    EXPECT_EQ(result.exit_code, 2u) << c.code;
    EXPECT_EQ(result.out, "") << c.code;
    std::smatch match;
    // The whole output must match and the text may hold no line break, so an untrimmed one fails
    // here.
    std::regex line(std::string("Error, couldn't launch child \\(\\[Error ") + c.printed_code +
                    "\\] ([^\\r\\n]*)\\)\\r\\n");
    ASSERT_TRUE(std::regex_match(result.err, match, line)) << c.code << ": " << result.err;
    if (c.has_text) EXPECT_FALSE(match[1].str().empty()) << c.code;
  }
}

}  // namespace
