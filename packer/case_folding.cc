/*
 * Folds case by binary search in a sorted table of code point runs; the text overload decodes
 * UTF-16, folds each code point on its own and encodes it again.
 */
#include "case_folding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utf.h"

namespace veldor {
namespace {

struct FoldRun {
  char32_t first;
  char32_t last;
  uint8_t stride;
  int32_t delta;
};

// Must stay sorted by first, with no overlaps: fold_case looks only at the nearest run starting at
// or before the code point.
constexpr FoldRun fold_runs[] = {
#include "case_folding_table.inc"
};

}  // namespace

char32_t fold_case(char32_t code_point) {
  // The last run starting at or before the code point.
  const FoldRun* run = std::upper_bound(std::begin(fold_runs), std::end(fold_runs), code_point,
                                        [](char32_t c, const FoldRun& r) { return c < r.first; });
  if (run == std::begin(fold_runs)) return code_point;
  --run;
  if (code_point > run->last || (code_point - run->first) % run->stride != 0) return code_point;
  // Signed, since delta is negative where the folded form lies lower, as from U+1E9E to U+00DF.
  return static_cast<char32_t>(static_cast<int32_t>(code_point) + run->delta);
}

std::u16string fold_case(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) {
      // 0xD801 0xDC00 gives 0x10000 + 0x400 + 0 = 0x10400.
      const char32_t code_point = 0x10000 + ((char32_t(unit) - 0xD800) << 10) +
                                  (char32_t(text[i + 1]) - 0xDC00);
      append_utf16(out, fold_case(code_point));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back(unit);
    } else {
      append_utf16(out, fold_case(char32_t{unit}));
    }
  }
  return out;
}

}  // namespace veldor
