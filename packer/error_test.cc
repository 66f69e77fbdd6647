/*
 * Runs printable() over a table of raw byte strings and compares each result with the exact text
 * expected, both for characters that must pass unchanged and for those that must be escaped.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <string>

namespace veldor {
namespace {

// Valid UTF-8 is escaped by code point, so E2 80 AE gives <U+202E>; bytes that decode to nothing
// valid are escaped singly, so the cut-off E2 82 gives <0xE2><0x82>.
TEST(PrintableTest, ShowsTextAsWrittenAndEscapesWhatATerminalWouldNotShow) {
  const struct {
    // A std::string carries its length, so the row with an embedded NUL keeps the x after it.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xC3\xA9t\xC3\xA9/\xF0\x9D\x84\x9E", "\xC3\xA9t\xC3\xA9/\xF0\x9D\x84\x9E"},
      // A Windows path, as the user typed it.
      {"C:\\\xD0\x9D\xD0\xB5\xD1\x82 \\app", "C:\\\xD0\x9D\xD0\xB5\xD1\x82 \\app"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"two\nlines\r", "two<U+000A>lines<U+000D>"},
      {"tab\there", "tab<U+0009>here"},
      {"e\x1B[31m", "e<U+001B>[31m"},
      {std::string("nul\0x", 5), "nul<U+0000>x"},
      {"del\x7F", "del<U+007F>"},
      {"c1 \xC2\x80 \xC2\x85 \xC2\x9F", "c1 <U+0080> <U+0085> <U+009F>"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // just past C1: shown
      {"bad\xFF.txt", "bad<0xFF>.txt"},
      {"cut\xE2\x82", "cut<0xE2><0x82>"},
      {"\xED\xA0\x80", "<0xED><0xA0><0x80>"},  // a surrogate
      // "evil" RLO "txt.exe" shows as "evilexe.txt" on a terminal.
      {"evil\xE2\x80\xAEtxt.exe", "evil<U+202E>txt.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "<U+202A><U+202B><U+202C><U+202D>"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "<U+2066><U+2067><U+2068><U+2069>"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "<U+200E><U+200F><U+061C>"},
      {"\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},  // neighbours
  };
  // The label is the expected text because c.in may hold raw control characters; a failed row does
  // not stop the later ones.
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace veldor
