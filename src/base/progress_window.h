// The small window a program with windows shows while a slow unpack runs,
// in place of the console line such a program cannot show: its name, a bar
// of the bytes unpacked and the time left. A thread of its own draws it, so
// the unpack never waits for it; user32 and gdi32 are loaded from System32
// only when it is shown, so that a start without it never maps them.
#ifndef VELDOR_BASE_PROGRESS_WINDOW_H
#define VELDOR_BASE_PROGRESS_WINDOW_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Of a bar `width` pixels wide, the pixels that show `read` of `total`.
int progress_bar_filled(int width, uint64_t read, uint64_t total);

// The window's size in pixels at `dpi`, scaled from its size at 96 DPI.
int progress_window_scaled(int pixels_at_96_dpi, unsigned dpi);

// The name a program goes by when the packer wrote none: its file's name
// from `path`, without the folder and the last extension, in `name`.
void program_name_of(const wchar_t* path, wchar_t* name, size_t capacity);

// Starts the window's thread, titled `title`; the window shows once it is
// made. Nothing happens when it cannot be made.
void progress_window_show(const wchar_t* title);

// The bytes the window shows next time it is drawn (on any thread).
void progress_window_set(uint64_t read, uint64_t total, uint64_t elapsed_ms);

// Closes the window and waits, a bounded time, for its thread to end. A
// window the user closed stays closed: the unpack goes on without it.
void progress_window_close();

#endif  // VELDOR_BASE_PROGRESS_WINDOW_H
