/*
 * Converts between UTF-8 and UTF-16 without help from the system. Everything that reads UTF-8 goes
 * through decode_one, which takes one sequence from the front of the text and reports length 0 if
 * there is none. The callers differ in what they do then: the strict conversion gives up, the
 * lossy one substitutes U+FFFD and moves on.
 */
#include "utf.h"

#include <algorithm>
#include <cstdint>

namespace veldor {
namespace {

struct Decoded {
  char32_t code_point;
  size_t length;  // 0 when invalid
};

// `text` must not be empty, as the first byte is read unchecked; the callers test for that.
Decoded decode_one(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  size_t length;
  char32_t code_point;
  char32_t minimum;
  // The lead byte's high bits give the length, its low bits the top of the code point. `minimum`
  // is the smallest value that needs this length, so C0 AF, which decodes to 0x2F, is refused as
  // overlong.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < minimum || code_point > 0x10FFFF || surrogate) return {0, 0};
  return {code_point, length};
}

}  // namespace

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    // For U+1D11E, v is 0xD11E: the upper ten bits, 0x34, give 0xD834 and the lower ten, 0x11E,
    // give 0xDD1E.
    const char32_t v = code_point - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  return decode_one(text).length;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (d.length == 0) return std::nullopt;
    append_utf16(out, d.code_point);
    text.remove_prefix(d.length);
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    append_utf16(out, d.length == 0 ? 0xFFFD : d.code_point);
    // An invalid sequence costs one byte, so the loop always advances; a truncated E2 82 becomes
    // two U+FFFD.
    text.remove_prefix(std::max<size_t>(d.length, 1));
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The increment consumes the low surrogate, which the loop would otherwise meet again as
      // unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace veldor
