#include "error.h"

#include <cstdio>
#include <cstring>

#include "system.h"
#include "utf.h"

namespace veldor {

std::string printable(std::string_view text) {
  std::string out;
  char escape[8];
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    const size_t length = utf8_sequence_length(text);
    if (length > 1) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (length == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
    text.remove_prefix(1);
  }
  return out;
}

std::string printable_path(const std::filesystem::path& path) {
  return printable(path_to_utf8(path));
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace veldor
