// The one line a slow unpack shows on the console, so that the user of a
// big program sees that it is not hung. It appears only once unpacking has
// run for a while, is redrawn a few times a second, and is erased before
// the application starts and before any failure report, so that nothing of
// it stays among the application's own output. Besides the failure reports
// (fail.h), the only code that writes to a standard stream.
#ifndef VELDOR_BASE_PROGRESS_LINE_H
#define VELDOR_BASE_PROGRESS_LINE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// How long unpacking runs before the line appears, and how often it is
// redrawn.
const uint64_t progress_delay_ms = 1000;
const uint64_t progress_interval_ms = 250;

// The line for `read` of `total` bytes (unpacked, or for a program packed
// before the packer recorded how many, compressed) after `elapsed_ms`, such
// as "Unpacking: 42% of 1.6 GiB, 3 s left", into `text` (`capacity` wide
// characters, terminator included).
void progress_text(wchar_t* text, size_t capacity, uint64_t read, uint64_t total,
                   uint64_t elapsed_ms);

// Whether a line is shown at all: the program was packed to show one, and
// its standard error is a console it owns (never a pipe or a file, never a
// program with windows, whose errors go to a message box).
bool progress_wanted(bool packed_with_progress, bool error_is_console, bool windowed);

// Where the line is drawn: text with carriage returns, no line feed.
typedef void (*ProgressWriter)(const wchar_t* text);

// The writer for this process's standard error when progress_wanted says
// so for a program packed with a line; null otherwise.
ProgressWriter console_progress_writer(bool packed_with_progress);

// Where a program with windows shows its progress instead
// (progress_window.h): shown once, titled `title`, when the unpack has run
// for progress_delay_ms; then told the bytes read; closed at the end.
struct ProgressWindow {
  const wchar_t* title;
  void (*show)(const wchar_t* title);
  void (*set)(uint64_t read, uint64_t total, uint64_t elapsed_ms);
  void (*close)();
};

// Whether a window is shown: the program was packed with --progress and has
// windows (GUI subsystem), so no console line can show.
bool progress_window_wanted(bool packed_with_progress, bool windowed);

// Starts timing an unpack of `total` bytes at `now_ms`, shown by `writer`
// or by `window` (at most one of them); with neither nothing is ever shown.
void progress_begin(uint64_t total, uint64_t now_ms, ProgressWriter writer,
                    const ProgressWindow* window = NULL);

// `read` bytes of the payload have been read (on any thread).
void progress_update(uint64_t read, uint64_t now_ms);

// Erases the line, or closes the window, if it is shown; nothing is shown
// afterwards.
void progress_end();

#endif  // VELDOR_BASE_PROGRESS_LINE_H
