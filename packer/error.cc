#include "error.h"

#include <cstdio>
#include <cstring>

#include "system.h"
#include "utf.h"

namespace veldor {

namespace {

// Characters a terminal would act on instead of show: C0 controls, DEL and
// C1 controls, and Unicode's bidirectional controls, which reorder the text
// around them so that a hostile name could make the message say something
// else.
bool is_hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Escapes are bracketed: '<' and '>' cannot be in a Windows name and the
// packer refuses them in any name it packs, so an escape is not mistaken
// for part of a path, and backslashes can stay as written.
std::string printable(std::string_view text) {
  std::string out;
  char escape[16];
  while (!text.empty()) {
    const size_t length = utf8_sequence_length(text);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "<0x%02X>", static_cast<unsigned char>(text.front()));
      out += escape;
      text.remove_prefix(1);
      continue;
    }
    const std::u16string units = *utf8_to_utf16(text.substr(0, length));
    if (units.size() == 1 && is_hidden(units[0])) {
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(units[0]));
      out += escape;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string printable_path(const std::filesystem::path& path) {
  return printable(path_to_utf8(path));
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace veldor
