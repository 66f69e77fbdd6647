// Failure reports of an executable packed for windows (GUI subsystem): it
// may have no console to show them, so each also goes to a message box.
// user32 is loaded only on this path, from System32, so that a normal run
// never maps it.
#ifndef VELDOR_BASE_FAILURE_BOX_H
#define VELDOR_BASE_FAILURE_BOX_H

#include "win32.h"

typedef int(WINAPI* MessageBoxFunction)(HWND, LPCWSTR, LPCWSTR, UINT);

// True when the image loaded at `image` declares the GUI subsystem.
bool image_is_windowed(const void* image);

// MessageBoxW of System32's user32, or NULL when it cannot be had.
MessageBoxFunction load_message_box(void);

// Shows `text` as an error titled `title` through `show`; nothing when
// `show` is NULL (the report still reaches the standard stream).
void show_failure_box(MessageBoxFunction show, const wchar_t* title, const wchar_t* text);

#endif  // VELDOR_BASE_FAILURE_BOX_H
