// UTF-8 to UTF-16 conversion for file names: Linux names are bytes, the
// payload names are UTF-16 units.
#ifndef VELDOR_PACKER_UTF_H
#define VELDOR_PACKER_UTF_H

#include <optional>
#include <string>
#include <string_view>

namespace veldor {

// Strict decoding: overlong forms, surrogates, code points above U+10FFFF and
// truncated sequences give nothing.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// As utf8_to_utf16, but each byte that begins no valid sequence becomes
// U+FFFD, for text that must be shown whatever it holds.
std::u16string utf8_to_utf16_lossy(std::string_view text);

// Appends `code_point` (at most U+10FFFF) as one unit or a surrogate pair.
void append_utf16(std::u16string& out, char32_t code_point);

// The inverse, for valid UTF-16; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The length in bytes of the valid UTF-8 sequence at the start of `text`, or
// 0 when `text` does not begin with one.
size_t utf8_sequence_length(std::string_view text);

}  // namespace veldor

#endif  // VELDOR_PACKER_UTF_H
