#include "windows_names.h"

#include <cstdio>

namespace veldor {
namespace {

char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool equals_upper(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool is_device_digit(char16_t c) {
  return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3';
}

}  // namespace

bool is_reserved_device_name(std::u16string_view component) {
  // Windows looks at the part before the first dot, ignoring trailing
  // spaces: "nul.txt" and "NUL .log" are both the NUL device.
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (equals_upper(stem, device)) return true;
  }
  return stem.size() == 4 &&
         (equals_upper(stem.substr(0, 3), u"COM") || equals_upper(stem.substr(0, 3), u"LPT")) &&
         is_device_digit(stem[3]);
}

std::optional<std::string> windows_component_fault(std::u16string_view component) {
  for (char16_t c : component) {
    if (c < 0x20) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
      return std::string("contains the control character ") + text +
             ", which Windows does not allow in names";
    }
    if (std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) {
      return std::string("contains '") + static_cast<char>(c) +
             "', which Windows does not allow in names";
    }
  }
  if (!component.empty() && component.back() == u'.') return "ends in a dot, which Windows drops";
  if (!component.empty() && component.back() == u' ') {
    return "ends in a space, which Windows drops";
  }
  if (is_reserved_device_name(component)) {
    return "is a device name there (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension)";
  }
  return std::nullopt;
}

}  // namespace veldor
