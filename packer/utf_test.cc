/*
 * Checks the strict UTF-8 decoder against a table of valid and invalid input, then the length of a
 * leading sequence on its own. The valid rows sit at the edges of each sequence length and of the
 * surrogate range's use; the invalid ones each break one rule of the encoding.
 */
#include "utf.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldor {
namespace {

struct Utf8Case {
  const char* label;
  std::string utf8;
  // Without a value, the conversion must refuse the whole text, even if it starts well, as
  // "bad\xFF" does.
  std::optional<std::u16string> utf16;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, ConvertsOrRejects) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
}

const Utf8Case utf8_cases[] = {
    {"empty", "", u""},
    {"ascii", "lib/app.dll", u"lib/app.dll"},
    {"two_bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"last_bmp", "\xEF\xBF\xBF", u"\uFFFF"},
    {"surrogate_pair", "\xF0\x9D\x84\x9E", std::u16string{0xD834, 0xDD1E}},
    {"last_code_point", "\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},
    {"invalid_byte", "bad\xFF", std::nullopt},
    {"lone_continuation", "\x80", std::nullopt},
    {"overlong_two", "\xC0\xAF", std::nullopt},
    {"overlong_three", "\xE0\x80\xAF", std::nullopt},
    {"overlong_four", "\xF0\x80\x80\xAF", std::nullopt},
    {"encoded_surrogate", "\xED\xA0\x80", std::nullopt},
    {"above_unicode", "\xF4\x90\x80\x80", std::nullopt},
    {"five_byte_form", "\xF8\x88\x80\x80\x80", std::nullopt},
    {"truncated_at_end", "ok\xE2\x82", std::nullopt},
    {"bad_continuation", "\xC3(", std::nullopt},
};

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16Test, testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Utf8SequenceLengthTest, MeasuresTheFirstSequenceOnly) {
  EXPECT_EQ(utf8_sequence_length(""), 0u);
  EXPECT_EQ(utf8_sequence_length("ab"), 1u);
  EXPECT_EQ(utf8_sequence_length("\xC3\xA9x"), 2u);
  EXPECT_EQ(utf8_sequence_length("\xF0\x9D\x84\x9E"), 4u);
  // The literal is split because a hex escape would take the "a" as a further digit.
  EXPECT_EQ(utf8_sequence_length("\xFF" "a"), 0u);
  EXPECT_EQ(utf8_sequence_length("\xE2\x82"), 0u);
}

}  // namespace
}  // namespace veldor
