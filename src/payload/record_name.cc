/*
 * Splits a name at its backslashes and accepts it only if windows_component_is_plain accepts every
 * segment.
 */
#include "payload/record_name.h"

#include "payload/windows_names.h"

bool record_name_is_plain(const wchar_t* name) {
  // '\\' separates the segments; a '/' would separate them too.
  if (wcschr(name, L'/') != NULL) return false;
  const wchar_t* segment = name;
  for (;;) {
    size_t length = 0;
    while (segment[length] != L'\0' && segment[length] != L'\\') ++length;
    if (!windows_component_is_plain(segment, length)) return false;
    if (segment[length] == L'\0') return true;
    // After a trailing backslash this lands on the terminating zero, so the empty last segment is
    // checked too.
    segment += length + 1;
  }
}
