#include "base/progress_line.h"

#include <stdio.h>

#include "base/failure_box.h"
#include "win32.h"

// The total in the units veldor-pack's summary uses: bytes, KiB, MiB, GiB.
static void size_text(wchar_t* text, size_t capacity, uint64_t bytes) {
  static const wchar_t* const units[] = {L"KiB", L"MiB", L"GiB"};
  if (bytes < 1024) {
    swprintf(text, capacity, L"%u bytes", (unsigned)bytes);
    return;
  }
  double value = (double)bytes / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  swprintf(text, capacity, L"%.1f %ls", value, units[unit]);
}

void progress_text(wchar_t* text, size_t capacity, uint64_t read, uint64_t total,
                   uint64_t elapsed_ms) {
  unsigned percent = total == 0 ? 100 : (unsigned)(read >= total ? 100 : read * 100 / total);
  wchar_t size[32];
  size_text(size, sizeof size / sizeof size[0], total);
  if (read == 0 || read >= total) {
    swprintf(text, capacity, L"Unpacking: %u%% of %ls", percent, size);
    return;
  }
  // At the rate so far, rounded up: a line never says 0 s while work is left.
  double left_ms = (double)elapsed_ms * (double)(total - read) / (double)read;
  unsigned long left_s = (unsigned long)((left_ms + 999) / 1000);
  swprintf(text, capacity, L"Unpacking: %u%% of %ls, %lu s left", percent, size, left_s);
}

bool progress_wanted(bool packed_with_progress, bool error_is_console, bool windowed) {
  return packed_with_progress && error_is_console && !windowed;
}

bool progress_window_wanted(bool packed_with_progress, bool windowed) {
  return packed_with_progress && windowed;
}

static void write_to_console(const wchar_t* text) {
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)wcslen(text), &written, NULL);
}

ProgressWriter console_progress_writer(bool packed_with_progress) {
  DWORD mode = 0;
  bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  bool windowed = image_is_windowed(GetModuleHandleW(NULL));
  return progress_wanted(packed_with_progress, console, windowed) ? write_to_console : NULL;
}

// The reading thread draws, the main thread erases: one at a time.
static SRWLOCK drawing = SRWLOCK_INIT;
static ProgressWriter writer = NULL;
static const ProgressWindow* window = NULL;
static bool window_shown = false;
static uint64_t total_bytes = 0;
static uint64_t begun_ms = 0;
static uint64_t drawn_ms = 0;
// The widest line drawn so far, which the next one and the erasing cover.
static size_t drawn_width = 0;

static const size_t line_capacity = 96;

void progress_begin(uint64_t total, uint64_t now_ms, ProgressWriter line_writer,
                    const ProgressWindow* progress_window) {
  AcquireSRWLockExclusive(&drawing);
  writer = line_writer;
  window = line_writer == NULL ? progress_window : NULL;
  window_shown = false;
  total_bytes = total;
  begun_ms = now_ms;
  drawn_width = 0;
  ReleaseSRWLockExclusive(&drawing);
}

void progress_update(uint64_t read, uint64_t now_ms) {
  AcquireSRWLockExclusive(&drawing);
  // The window draws on its own thread: it is only told the figures, each
  // time, and shown once the unpack has taken a while.
  if (window != NULL && now_ms - begun_ms >= progress_delay_ms) {
    window->set(read, total_bytes, now_ms - begun_ms);
    if (!window_shown) window->show(window->title);
    window_shown = true;
  }
  bool due = writer != NULL && now_ms - begun_ms >= progress_delay_ms &&
             (drawn_width == 0 || now_ms - drawn_ms >= progress_interval_ms);
  if (due) {
    wchar_t line[line_capacity + 2];
    line[0] = L'\r';
    progress_text(line + 1, line_capacity, read, total_bytes, now_ms - begun_ms);
    size_t width = wcslen(line + 1);
    // Blanks over the rest of a longer line drawn before.
    while (width < drawn_width && width < line_capacity) line[1 + width++] = L' ';
    line[1 + width] = L'\0';
    writer(line);
    drawn_width = width;
    drawn_ms = now_ms;
  }
  ReleaseSRWLockExclusive(&drawing);
}

void progress_end() {
  AcquireSRWLockExclusive(&drawing);
  if (writer != NULL && drawn_width > 0) {
    wchar_t blank[line_capacity + 3];
    blank[0] = L'\r';
    for (size_t i = 0; i < drawn_width; ++i) blank[1 + i] = L' ';
    blank[1 + drawn_width] = L'\r';
    blank[2 + drawn_width] = L'\0';
    writer(blank);
  }
  if (window != NULL && window_shown) window->close();
  writer = NULL;
  window = NULL;
  window_shown = false;
  drawn_width = 0;
  ReleaseSRWLockExclusive(&drawing);
}
