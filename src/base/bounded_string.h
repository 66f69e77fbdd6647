// Appending into fixed-capacity wide buffers. A capacity counts wide
// characters with the terminator; a text that would not fit aborts the
// process, because every buffer's size is a limit of the design and a
// truncated path or command line must never be used.
#ifndef VELDOR_BASE_BOUNDED_STRING_H
#define VELDOR_BASE_BOUNDED_STRING_H

#include <stddef.h>
#include <wchar.h>

void copy_wide_bounded(wchar_t* buffer, const wchar_t* text, size_t capacity);
void append_wide_bounded(wchar_t* buffer, const wchar_t* text, size_t capacity);
void append_wide_char_bounded(wchar_t* buffer, wchar_t character, size_t capacity);

// Widens ASCII (variable names, decimal ids) one byte at a time through the
// runtime's own conversion.
void append_narrow_widened(wchar_t* buffer, const char* text, size_t capacity);

#endif  // VELDOR_BASE_BOUNDED_STRING_H
