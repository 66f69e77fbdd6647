#include "case_folding.h"

#include <gtest/gtest.h>

#include <string>

namespace veldor {
namespace {

TEST(FoldCaseTest, FoldsSingleCodePoints) {
  const struct {
    char32_t in;
    char32_t out;
  } cases[] = {
      {U'A', U'a'},
      {U'Z', U'z'},
      {U'a', U'a'},
      {U'@', U'@'},
      {U'[', U'['},
      {U'\u00C9', U'\u00E9'},   // É
      {U'\u00DE', U'\u00FE'},   // Þ
      {U'\u00D7', U'\u00D7'},   // ×, between the Latin-1 capitals
      {U'\u00B5', U'\u03BC'},   // micro sign: Greek mu
      {U'\u0100', U'\u0101'},   // Ā: alternating upper and lower case
      {U'\u0101', U'\u0101'},
      {U'\u012E', U'\u012F'},
      {U'\u0130', U'\u0130'},   // İ folds only in full or Turkic folding
      {U'\u017F', U's'},        // long s
      {U'\u01C5', U'\u01C6'},   // ǅ, the title-case digraph
      {U'\u03A3', U'\u03C3'},   // Σ
      {U'\u03C2', U'\u03C3'},   // final ς
      {U'\u0416', U'\u0436'},   // Ж
      {U'\u0531', U'\u0561'},   // Armenian
      {U'\u10A0', U'\u2D00'},   // Georgian
      {U'\u13F8', U'\u13F0'},   // Cherokee folds to its capitals
      {U'\u1E9E', U'\u00DF'},   // capital sharp s
      {U'\u00DF', U'\u00DF'},   // ß has no one-to-one folding
      {U'\u212A', U'k'},        // Kelvin sign
      {U'\u2160', U'\u2170'},   // Roman numeral one
      {U'\uFF21', U'\uFF41'},   // fullwidth A
      {U'\u4E2D', U'\u4E2D'},   // CJK
      {U'\U00010400', U'\U00010428'},  // Deseret
      {U'\U0001E900', U'\U0001E922'},  // Adlam
      {U'\U0010FFFF', U'\U0010FFFF'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(fold_case(c.in)), static_cast<uint32_t>(c.out))
        << std::hex << static_cast<uint32_t>(c.in);
  }
}

TEST(FoldCaseTest, FoldsUtf16Text) {
  const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"", u""},
      {u"Lib\\App.DLL", u"lib\\app.dll"},
      {u"\u00C9T\u00C9.TXT", u"\u00E9t\u00E9.txt"},
      {u"STRASSE", u"strasse"},
      {u"Stra\u00DFe", u"stra\u00DFe"},
      {u"\U00010400x", u"\U00010428x"},
      // Unpaired surrogates are left alone, and so is what follows them.
      {std::u16string{0xD801, u'A'}, std::u16string{0xD801, u'a'}},
      {std::u16string{u'B', 0xDC00}, std::u16string{u'b', 0xDC00}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.in), c.out);
}

}  // namespace
}  // namespace veldor
