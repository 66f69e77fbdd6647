/*
 * Copies into and appends to wide buffers, measuring first and aborting before any write that
 * would pass the capacity. The appends find their place by the terminator already in the buffer,
 * so it must hold a string beforehand.
 */
#include "base/bounded_string.h"

#include <stdlib.h>

void copy_wide_bounded(wchar_t* buffer, const wchar_t* text, size_t capacity) {
  size_t length = wcslen(text);
  if (length >= capacity) abort();
  wmemcpy(buffer, text, length + 1);
}

void append_wide_bounded(wchar_t* buffer, const wchar_t* text, size_t capacity) {
  size_t used = wcslen(buffer);
  size_t length = wcslen(text);
  if (used + length >= capacity) abort();
  wmemcpy(buffer + used, text, length + 1);
}

void append_wide_char_bounded(wchar_t* buffer, wchar_t character, size_t capacity) {
  size_t used = wcslen(buffer);
  if (used + 1 >= capacity) abort();
  buffer[used] = character;
  buffer[used + 1] = L'\0';
}

void append_narrow_widened(wchar_t* buffer, const char* text, size_t capacity) {
  for (; *text != '\0'; ++text) {
    char narrow[2] = {*text, '\0'};
    wchar_t wide[2];
    // Any result but 1 means the byte alone gives no wide character.
    if (mbstowcs(wide, narrow, 2) != 1) abort();
    append_wide_char_bounded(buffer, wide[0], capacity);
  }
}
