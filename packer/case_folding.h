// Case-insensitive name comparison as Windows file systems need it: two names
// that fold to the same text name the same file there.
#ifndef VELDOR_PACKER_CASE_FOLDING_H
#define VELDOR_PACKER_CASE_FOLDING_H

#include <string>
#include <string_view>

namespace veldor {

// Unicode simple case folding of one code point (one-to-one, so lengths
// never change; 'ß' stays 'ß', unlike full folding).
char32_t fold_case(char32_t code_point);

// Folds every code point of UTF-16 text; unpaired surrogates stay as they are.
std::u16string fold_case(std::u16string_view text);

}  // namespace veldor

#endif  // VELDOR_PACKER_CASE_FOLDING_H
