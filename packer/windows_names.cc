/*
 * Explains why Windows would refuse or alter a name. The character and device rules come from the
 * payload's header, so that packer and launcher judge alike; the endings are tested here. The
 * checks run in a fixed order and the first fault found is the one reported.
 */
#include "windows_names.h"

#include <cstdio>

#include "payload/windows_names.h"

namespace veldor {

bool is_reserved_device_name(std::u16string_view component) {
  return windows_device_name(component.data(), component.size());
}

std::optional<std::string> windows_component_fault(std::u16string_view component) {
  for (char16_t c : component) {
    if (!windows_forbidden_unit(c)) continue;
    // Control characters are shown by number, as they would be invisible or break the line inside
    // a message.
    if (c < 0x20) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
      return std::string("contains the control character ") + text +
             ", which Windows does not allow in names";
    }
    return std::string("contains '") + static_cast<char>(c) +
           "', which Windows does not allow in names";
  }
  if (!component.empty() && component.back() == u'.') return "ends in a dot, which Windows drops";
  if (!component.empty() && component.back() == u' ') {
    return "ends in a space, which Windows drops";
  }
  // Last, so "COM1 " is reported for its trailing space.
  if (is_reserved_device_name(component)) {
    return "is a device name there (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension)";
  }
  return std::nullopt;
}

}  // namespace veldor
