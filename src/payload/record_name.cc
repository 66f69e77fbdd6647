#include "payload/record_name.h"

#include <string.h>

static bool is_forbidden_char(wchar_t c) {
  return c < 0x20 || wcschr(L"<>:\"|?*/", c) != NULL;
}

static wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - 32 : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (also with superscript digits),
// alone or before an extension, in any case.
static bool is_device_name(const wchar_t* segment, size_t length) {
  size_t stem = 0;
  while (stem < length && segment[stem] != L'.') ++stem;
  wchar_t upper[5] = {0};
  if (stem != 3 && stem != 4) return false;
  for (size_t i = 0; i < stem; ++i) upper[i] = ascii_upper(segment[i]);
  if (stem == 3) {
    return wcsncmp(upper, L"CON", 3) == 0 || wcsncmp(upper, L"PRN", 3) == 0 ||
           wcsncmp(upper, L"AUX", 3) == 0 || wcsncmp(upper, L"NUL", 3) == 0;
  }
  if (wcsncmp(upper, L"COM", 3) != 0 && wcsncmp(upper, L"LPT", 3) != 0) return false;
  wchar_t digit = upper[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 ||
         digit == 0x00B3;
}

bool record_name_is_plain(const wchar_t* name) {
  const wchar_t* segment = name;
  for (;;) {
    size_t length = 0;
    while (segment[length] != L'\0' && segment[length] != L'\\') {
      if (is_forbidden_char(segment[length])) return false;
      ++length;
    }
    // Empty, ".", "..", or ending in a dot or blank, which Windows drops.
    if (length == 0 || segment[length - 1] == L'.' || segment[length - 1] == L' ') return false;
    if (is_device_name(segment, length)) return false;
    if (segment[length] == L'\0') return true;
    segment += length + 1;
  }
}
