/*
 * Runs the reports in child processes, since each ends the process that calls it, and compares the
 * exit status and both streams with the expected ones. A test hands a Failure to its child as a
 * decimal number made by number(), and failure_named() turns it back there. trim_line_break() and
 * printable_text() return to their caller and are tested in this process. Expected lines end in
 * \r\n because the child's text streams write the report's line feed as that pair.
 */
#include "base/fail.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <utility>

#include "base/progress_line.h"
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
    // Trimming writes terminators over the line breaks but leaves the string's size as it was, so
    // the comparison goes through c_str(), which stops at the first terminator.
    EXPECT_EQ(std::string(text.c_str()), c.trimmed) << "for \"" << c.text << "\"";
  }
}

// The reverse of number(). The value is not checked against the enum, so a child case must be
// given a number that came from a Failure.
Failure failure_named(const std::string& argument) {
  return (Failure)strtol(argument.c_str(), NULL, 10);
}

CHILD_CASE(fail) { fail(failure_named(argument)); }

CHILD_CASE(fail_path) { fail_path(failure_named(argument), L"C:\\t\\x.dll"); }

// The argument: the failure, a colon, the error code.
CHILD_CASE(fail_os_error) {
  size_t colon = argument.find(':');
  // Base 0 lets the code be written in decimal or, with 0x, in hexadecimal.
  fail_os_error(failure_named(argument.substr(0, colon)),
                (uint32_t)strtoul(argument.c_str() + colon + 1, NULL, 0));
}

CHILD_CASE(fail_spec) {
  fail_spec(L"{HOME}");
}

std::string number(Failure failure) { return std::to_string((int)failure); }

// One expected report: child_case names the function that makes it, and on_standard_error tells
// which stream must carry the line while the other stays empty.
struct MessageCase {
  Failure failure;
  const char* child_case;
  // The whole line as it reaches the pipe.
  const char* line;
  bool on_standard_error;
};

// Every report without a system error, with the exact line a user sees.
TEST(Fail, EveryMessageGoesToItsStreamWithExitStatus2) {
  const MessageCase cases[] = {
      {Failure::executable_replaced, "fail",
       "Error, the executable is being replaced or written to.\r\n", true},
      {Failure::signal_handler, "fail", "Error, failed to register signal handler.\r\n", false},
      {Failure::attached_data_header, "fail", "Error, couldn't find attached data header.\r\n",
       false},
      {Failure::out_of_memory, "fail", "Error, couldn't allocate memory.\r\n", false},
      {Failure::damaged_attached_data, "fail", "Error, couldn't decode attached data.\r\n", false},
      {Failure::library_entry_missing, "fail", "Error, DLL entry point not found.\r\n", false},
      {Failure::no_application, "fail", "Error, attached data holds no application to run.\r\n",
       true},
      {Failure::open_for_writing, "fail_path", "Error, failed to open 'C:\\t\\x.dll' for writing.\r\n",
       true},
      {Failure::unpack_dir_exists, "fail_path",
       "Error, unpack directory 'C:\\t\\x.dll' exists already and is not reused.\r\n", true},
  };
  for (const MessageCase& c : cases) {
    ProcessResult result = run_child_case(c.child_case, number(c.failure));
    EXPECT_EQ(result.exit_code, 2u) << c.line;
    // fail() picks the stream from its message table, whereas fail_path() writes to standard error
    // whatever the table says.
    EXPECT_EQ(c.on_standard_error ? result.err : result.out, c.line);
    EXPECT_EQ(c.on_standard_error ? result.out : result.err, "") << c.line;
  }
}

// The reports that carry a system error: each message, then the code.
TEST(Fail, OsErrorReportsBeginWithTheirMessage) {
  // The texts stop after the code because the system's own wording follows it.
  // damaged_attached_data goes to standard output when reported by fail(), but here to standard
  // error, as fail_os_error() uses that stream for every failure.
  const std::pair<Failure, const char*> cases[] = {
      {Failure::write_unpacked_file, "Error, couldn't unpack file to target path. ([Error 5] "},
      {Failure::launch_child, "Error, couldn't launch child ([Error 5] "},
      {Failure::load_library, "Error, load DLL. ([Error 5] "},
      {Failure::damaged_attached_data, "Error, couldn't decode attached data. ([Error 5] "},
  };
  for (const auto& c : cases) {
    ProcessResult result = run_child_case("fail_os_error", number(c.first) + ":5");
    EXPECT_EQ(result.exit_code, 2u) << c.second;
    EXPECT_EQ(result.out, "") << c.second;
    // rfind() with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(result.err.rfind(c.second, 0), 0u) << result.err;
  }
}

TEST(Fail, SpecFailureNamesTheSpecAndAborts) {
  ProcessResult result = run_child_case("fail_spec");
  EXPECT_EQ(result.exit_code, abort_exit_code);
  EXPECT_EQ(result.out, "");
  // Only the beginning is compared, so text after the report does not fail the test.
  EXPECT_EQ(result.err.rfind("Error, couldn't runtime expand spec '{HOME}'.\r\n", 0), 0u)
      << result.err;
}

CHILD_CASE(fail_variable) {
  (void)argument;
  // The value mixes what must be escaped: a line break that would split the report, the '<' that
  // opens an escape, and two characters outside ASCII. Escaping '<' keeps a value that spells out
  // <U+000D> distinct from a real carriage return.
  fail_variable(Failure::unpack_dir_variable, "APP_DIR", L"a\r\nb<\x202E\x00E9",
                "it is not absolute");
}

TEST(Fail, AVariableReportIsOneLineWithTheValueShownSafely) {
  ProcessResult result = run_child_case("fail_variable");
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error, environment variable APP_DIR holds "
            "'a<U+000D><U+000A>b<U+003C><U+202E><U+00E9>', which cannot be the unpack "
            "directory: it is not absolute.\r\n");
}

TEST(PrintableText, KeepsPrintableAsciiAndCutsWhereTheRoomEnds) {
  wchar_t out[16];
  printable_text(L"C:\\Temp x", out, 16);
  EXPECT_STREQ(out, L"C:\\Temp x");
  printable_text(L"\t", out, 16);
  EXPECT_STREQ(out, L"<U+0009>");
  // With 16 places, 3 kept for the dots and 1 for the terminator, 12 letters fit: at the
  // thirteenth, 12 + 1 + 3 >= 16 makes the cut.
  printable_text(L"abcdefghijklmnopqrstuvwxyz", out, 16);
  EXPECT_STREQ(out, L"abcdefghijkl...");
  // An escape that would not fit is left out whole.
  printable_text(L"abcdefg\x1b", out, 16);
  // After 7 letters the escape needs 8 places, and 7 + 8 + 3 >= 16, so the dots take its place.
  EXPECT_STREQ(out, L"abcdefg...");
  printable_text(L"", out, 16);
  EXPECT_STREQ(out, L"");
}

// A code as the child receives it, the same code as the report prints it in signed decimal, and
// whether the system must have a text for it.
struct OsErrorCase {
  const char* code;
  const char* printed_code;
  bool has_text;
};

TEST(Fail, OsErrorLineCarriesTheCodeAndTheTrimmedSystemText) {
  const OsErrorCase cases[] = {
      {"2", "2", true},                     // file not found
      {"0xC0000005", "-1073741819", false}, // highest bit set: printed signed
      {"0x2000FFFF", "536936447", false},   // no system text at all
  };
  for (const OsErrorCase& c : cases) {
    ProcessResult result =
        run_child_case("fail_os_error", number(Failure::launch_child) + ":" + c.code);
    EXPECT_EQ(result.exit_code, 2u) << c.code;
    EXPECT_EQ(result.out, "") << c.code;
    std::smatch match;
    // The text group admits no line break and the pattern must match the whole output, so a system
    // text whose own line break was not trimmed fails here.
    std::regex line(std::string("Error, couldn't launch child \\(\\[Error ") + c.printed_code +
                    "\\] ([^\\r\\n]*)\\)\\r\\n");
    ASSERT_TRUE(std::regex_match(result.err, match, line)) << c.code << ": " << result.err;
    // Where has_text is false the text is left unchecked: it may be empty or not.
    if (c.has_text) EXPECT_FALSE(match[1].str().empty()) << c.code;
  }
}

// A process whose exit handlers crash after a report: the report is out
// before they run, so the user still reads why the run ended.
CHILD_CASE(fail_then_crash_at_exit) {
  atexit([] { *(volatile int*)nullptr = 0; });
  fail_path(Failure::unpack_dir_unsafe, L"C:\\t");
}

TEST(Fail, TheReportIsOutBeforeAnythingAtExitCanLoseIt) {
  ProcessResult result = run_child_case("fail_then_crash_at_exit");
  // The status is that of the access violation and not 2, which proves that the exit handler ran
  // and crashed after the report was flushed.
  EXPECT_EQ(result.exit_code, 0xC0000005u);
  EXPECT_EQ(result.err, "Error, unpack directory 'C:\\t' failed its safety check.\r\n");
}

// A program with windows whose unpack showed its progress window, failing:
// the window is closed before the report (and its message box) appears.
const ProgressWindow window_that_says_when_it_closes = {
    L"Probe", [](const wchar_t*) {}, [](uint64_t, uint64_t, uint64_t) {},
    [] {
      // Written to the stream the report uses, so that one pipe shows the order of the two.
      fputs("window closed\n", stderr);
      fflush(stderr);
    }};

CHILD_CASE(fail_with_the_progress_window_shown) {
  progress_begin(100, 0, NULL, &window_that_says_when_it_closes);
  progress_update(50, progress_delay_ms);
  fail_path(Failure::unpack_dir_unsafe, L"C:\\t");
}

TEST(Fail, TheProgressWindowClosesBeforeTheReport) {
  ProcessResult result = run_child_case("fail_with_the_progress_window_shown");
  EXPECT_EQ(result.exit_code, 2u);
  // report() calls progress_end() before it writes its line, hence the window's text comes first.
  EXPECT_EQ(result.err,
            "window closed\r\nError, unpack directory 'C:\\t' failed its safety check.\r\n");
}

}  // namespace
