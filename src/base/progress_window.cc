/*
 * Shows an unpack's progress in a small window that a thread of its own creates, paints and
 * destroys. The unpacking side hands its figures over through atomics, and a timer on the window's
 * thread repaints from them, so neither side waits for the other while the unpack runs. Closing
 * goes through a posted message, because a window can be destroyed only by the thread that made
 * it. The user32 and gdi32 functions sit in one table, which that thread fills before it makes the
 * window. An event tells the closing side that the attempt to make the window is over, whether it
 * worked or not.
 */
#include "base/progress_window.h"

#include <atomic>

#include "base/bounded_string.h"
#include "base/progress_line.h"
#include "base/system_library.h"
#include "win32.h"

int progress_bar_filled(int width, uint64_t read, uint64_t total) {
  if (width <= 0) return 0;
  if (total == 0 || read >= total) return width;
  // Divides last and rounds down, so the bar is full only once everything is read: 352 pixels at
  // 999 of 1000 give 351. The product is taken in 64 bits, which at 1000 pixels holds for reads up
  // to about 16 PiB.
  return (int)((uint64_t)width * read / total);
}

// Adding 48, half of 96, before the division rounds to the nearest pixel. The size must not be
// negative, since it is multiplied as an unsigned number.
int progress_window_scaled(int pixels_at_96_dpi, unsigned dpi) {
  if (dpi == 0) dpi = 96;
  return (int)(((uint64_t)pixels_at_96_dpi * dpi + 48) / 96);
}

// A name shown, not a path used: one too long for `capacity` is cut.
static void copy_cut(wchar_t* out, const wchar_t* text, size_t length, size_t capacity) {
  // With no room even for the terminator nothing is written; capacity - 1 below would wrap around
  // to a huge length.
  if (capacity == 0) return;
  if (length > capacity - 1) length = capacity - 1;
  wmemcpy(out, text, length);
  out[length] = L'\0';
}

void program_name_of(const wchar_t* path, wchar_t* name, size_t capacity) {
  const wchar_t* file = path;
  for (const wchar_t* c = path; *c != L'\0'; ++c) {
    // The last separator of either kind wins, so a path that ends in one gives an empty name.
    if (*c == L'\\' || *c == L'/') file = c + 1;
  }
  size_t length = wcslen(file);
  const wchar_t* dot = wcsrchr(file, L'.');
  // The search began at the file name, so a dot in a folder's name cannot match. A dot that starts
  // the name is kept, or ".hidden" would become empty.
  if (dot != NULL && dot != file) length = (size_t)(dot - file);
  copy_cut(name, file, length, capacity);
}

// The functions of user32 and gdi32 the window uses, looked up on its
// thread when it is first shown. The DPI ones are missing before Windows 10
// (1607): the window is then drawn at the system's DPI.
struct WindowCalls {
  ATOM(WINAPI* register_class)(const WNDCLASSEXW*);
  HWND(WINAPI* create_window)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                              HINSTANCE, LPVOID);
  LRESULT(WINAPI* default_procedure)(HWND, UINT, WPARAM, LPARAM);
  BOOL(WINAPI* show_window)(HWND, int);
  BOOL(WINAPI* get_message)(LPMSG, HWND, UINT, UINT);
  LRESULT(WINAPI* dispatch_message)(const MSG*);
  BOOL(WINAPI* post_message)(HWND, UINT, WPARAM, LPARAM);
  void(WINAPI* post_quit_message)(int);
  BOOL(WINAPI* destroy_window)(HWND);
  UINT_PTR(WINAPI* set_timer)(HWND, UINT_PTR, UINT, TIMERPROC);
  BOOL(WINAPI* invalidate_rect)(HWND, const RECT*, BOOL);
  HDC(WINAPI* begin_paint)(HWND, LPPAINTSTRUCT);
  BOOL(WINAPI* end_paint)(HWND, const PAINTSTRUCT*);
  int(WINAPI* fill_rect)(HDC, const RECT*, HBRUSH);
  int(WINAPI* frame_rect)(HDC, const RECT*, HBRUSH);
  int(WINAPI* draw_text)(HDC, LPCWSTR, int, LPRECT, UINT);
  HBRUSH(WINAPI* system_color_brush)(int);
  BOOL(WINAPI* set_window_position)(HWND, HWND, int, int, int, int, UINT);
  BOOL(WINAPI* system_parameters)(UINT, UINT, PVOID, UINT);
  BOOL(WINAPI* adjust_window_rect)(LPRECT, DWORD, BOOL, DWORD);
  HCURSOR(WINAPI* load_cursor)(HINSTANCE, LPCWSTR);
  HFONT(WINAPI* create_font)(const LOGFONTW*);
  HGDIOBJ(WINAPI* select_object)(HDC, HGDIOBJ);
  BOOL(WINAPI* delete_object)(HGDIOBJ);
  int(WINAPI* set_background_mode)(HDC, int);
  // Optional.
  UINT(WINAPI* dpi_for_window)(HWND);
  HANDLE(WINAPI* set_thread_dpi_awareness)(HANDLE);
  BOOL(WINAPI* system_parameters_for_dpi)(UINT, UINT, PVOID, UINT, UINT);
};

// Written on the window's thread by load_calls. Another thread may use it only after window_made
// is set and window holds a handle, as progress_window_close does.
static WindowCalls calls;

// Fills the table from one list of names and slots. It stops at the first required function that
// is not found, and make_window then gives up before it uses a slot.
static bool load_calls() {
  struct Needed {
    const wchar_t* library;
    const char* name;
    system_function* slot;
    bool optional;
  };
// The cast drops the field's type, so the compiler cannot tell whether a name and its field belong
// together. Each field's signature must match the function named beside it.
#define VELDOR_CALL(library, name, field, optional) \
  {library, name, reinterpret_cast<system_function*>(&calls.field), optional}
  const Needed needed[] = {
      VELDOR_CALL(L"user32.dll", "RegisterClassExW", register_class, false),
      VELDOR_CALL(L"user32.dll", "CreateWindowExW", create_window, false),
      VELDOR_CALL(L"user32.dll", "DefWindowProcW", default_procedure, false),
      VELDOR_CALL(L"user32.dll", "ShowWindow", show_window, false),
      VELDOR_CALL(L"user32.dll", "GetMessageW", get_message, false),
      VELDOR_CALL(L"user32.dll", "DispatchMessageW", dispatch_message, false),
      VELDOR_CALL(L"user32.dll", "PostMessageW", post_message, false),
      VELDOR_CALL(L"user32.dll", "PostQuitMessage", post_quit_message, false),
      VELDOR_CALL(L"user32.dll", "DestroyWindow", destroy_window, false),
      VELDOR_CALL(L"user32.dll", "SetTimer", set_timer, false),
      VELDOR_CALL(L"user32.dll", "InvalidateRect", invalidate_rect, false),
      VELDOR_CALL(L"user32.dll", "BeginPaint", begin_paint, false),
      VELDOR_CALL(L"user32.dll", "EndPaint", end_paint, false),
      VELDOR_CALL(L"user32.dll", "FillRect", fill_rect, false),
      VELDOR_CALL(L"user32.dll", "FrameRect", frame_rect, false),
      VELDOR_CALL(L"user32.dll", "DrawTextW", draw_text, false),
      VELDOR_CALL(L"user32.dll", "GetSysColorBrush", system_color_brush, false),
      VELDOR_CALL(L"user32.dll", "SetWindowPos", set_window_position, false),
      VELDOR_CALL(L"user32.dll", "SystemParametersInfoW", system_parameters, false),
      VELDOR_CALL(L"user32.dll", "AdjustWindowRectEx", adjust_window_rect, false),
      VELDOR_CALL(L"user32.dll", "LoadCursorW", load_cursor, false),
      VELDOR_CALL(L"gdi32.dll", "CreateFontIndirectW", create_font, false),
      VELDOR_CALL(L"gdi32.dll", "SelectObject", select_object, false),
      VELDOR_CALL(L"gdi32.dll", "DeleteObject", delete_object, false),
      VELDOR_CALL(L"gdi32.dll", "SetBkMode", set_background_mode, false),
      VELDOR_CALL(L"user32.dll", "GetDpiForWindow", dpi_for_window, true),
      VELDOR_CALL(L"user32.dll", "SetThreadDpiAwarenessContext", set_thread_dpi_awareness, true),
      VELDOR_CALL(L"user32.dll", "SystemParametersInfoForDpi", system_parameters_for_dpi, true),
  };
#undef VELDOR_CALL
  for (const Needed& n : needed) {
    *n.slot = system32_function(n.library, n.name);
    // An optional function that is not found leaves its slot null, and its callers test for that
    // before the call.
    if (*n.slot == NULL && !n.optional) return false;
  }
  return true;
}

// The window's layout at 96 DPI: a line naming the program, the bar, and
// the line of progress the console would show.
static const int client_width = 380;
static const int client_height = 108;
static const int margin = 14;
static const int line_height = 20;
static const int bar_top = 42;
static const int bar_height = 18;
static const int status_top = 72;
// Lies in the range Windows leaves to applications, so it cannot be mistaken for a system message.
static const UINT close_request = WM_APP + 1;
static const UINT_PTR redraw_timer = 1;
// Used both to create the window and to work out its outer size, which must agree or the client
// area comes out wrong.
static const DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

// Written before the thread is started and only read by it afterwards, so it needs no lock.
static wchar_t window_title[128];
// The three figures are separate atomics, so one paint may mix two updates. The next timer tick
// draws the newer ones.
static std::atomic<uint64_t> shown_read{0};
static std::atomic<uint64_t> shown_total{0};
static std::atomic<uint64_t> shown_elapsed_ms{0};
static std::atomic<bool> closing{false};
// Not null from a successful start until the close; progress_window_show and progress_window_close
// both go by it. Neither takes a lock, so their callers must not run them at the same time.
static HANDLE window_thread = NULL;
static HANDLE window_made = NULL;  // set once the window exists, or cannot
// Null before the window is made, when it cannot be made, and again once it is destroyed, by the
// user or by a request.
static std::atomic<HWND> window{NULL};
// This and window_dpi belong to the window's thread alone. While it is null, paint keeps the
// device context's own font.
static HFONT font = NULL;
static unsigned window_dpi = 96;

static void use_font_for(unsigned dpi) {
  NONCLIENTMETRICSW metrics;
  metrics.cbSize = sizeof metrics;
  bool got = calls.system_parameters_for_dpi != NULL
                 ? calls.system_parameters_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics,
                                                   &metrics, 0, dpi) != 0
                 : calls.system_parameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) !=
                       0;
  if (!got) return;
  HFONT made = calls.create_font(&metrics.lfMessageFont);
  if (made == NULL) return;
  // The old font goes only once its successor exists, so a failure above leaves the window with
  // the font it had. It is not in use here, because paint selects it out again before it ends.
  if (font != NULL) calls.delete_object(font);
  font = made;
}

// Sized for `dpi` and put in the middle of the work area, or where the
// system suggests after a move to a monitor of another DPI.
static void place_window(HWND hwnd, unsigned dpi, const RECT* suggested) {
  // Set before the window is resized, since paint lays everything out by it.
  window_dpi = dpi;
  use_font_for(dpi);
  if (suggested != NULL) {
    // The suggested rectangle is the whole window with its frame, so it is used without
    // adjustment.
    calls.set_window_position(hwnd, NULL, suggested->left, suggested->top,
                              suggested->right - suggested->left,
                              suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT frame = {0, 0, progress_window_scaled(client_width, dpi),
                progress_window_scaled(client_height, dpi)};
  // Turns the client size into the outer size. The left and top edges move below zero, hence the
  // subtractions that follow.
  calls.adjust_window_rect(&frame, window_style, FALSE, 0);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  // Stays in force if the system does not give the work area, as the call's result is not checked.
  RECT work = {0, 0, 800, 600};
  calls.system_parameters(SPI_GETWORKAREA, 0, &work, 0);
  // Half of the spare room goes on each side: a window 386 wide in a work area from 0 to 1920
  // starts at 767.
  calls.set_window_position(hwnd, NULL, work.left + (work.right - work.left - width) / 2,
                            work.top + (work.bottom - work.top - height) / 2, width, height,
                            SWP_NOZORDER | SWP_NOACTIVATE);
}

// Redraws the whole content from the atomics and the layout constants, and keeps nothing between
// two paints.
static void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = calls.begin_paint(hwnd, &ps);
  if (dc == NULL) return;
  const unsigned dpi = window_dpi;
  const int left = progress_window_scaled(margin, dpi);
  const int right = progress_window_scaled(client_width - margin, dpi);
  // The window class has no background brush, so the background has to be filled here. System
  // colour brushes belong to the system and are not deleted.
  calls.fill_rect(dc, &ps.rcPaint, calls.system_color_brush(COLOR_BTNFACE));
  HGDIOBJ old_font = font != NULL ? calls.select_object(dc, font) : NULL;
  calls.set_background_mode(dc, TRANSPARENT);

  wchar_t line[160];
  copy_wide_bounded(line, L"Starting ", 160);
  append_wide_bounded(line, window_title, 160);
  RECT name = {left, progress_window_scaled(margin, dpi), right,
               progress_window_scaled(margin + line_height, dpi)};
  calls.draw_text(dc, line, -1, &name, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);

  const uint64_t read = shown_read.load();
  const uint64_t total = shown_total.load();
  RECT bar = {left, progress_window_scaled(bar_top, dpi), right,
              progress_window_scaled(bar_top + bar_height, dpi)};
  calls.fill_rect(dc, &bar, calls.system_color_brush(COLOR_WINDOW));
  RECT filled = bar;
  // At 96 DPI the bar runs from 14 to 366, so half of the bytes fill 176 of its 352 pixels.
  filled.right = bar.left + progress_bar_filled(bar.right - bar.left, read, total);
  calls.fill_rect(dc, &filled, calls.system_color_brush(COLOR_HIGHLIGHT));
  calls.frame_rect(dc, &bar, calls.system_color_brush(COLOR_WINDOWFRAME));

  progress_text(line, 160, read, total, shown_elapsed_ms.load());
  RECT status = {left, progress_window_scaled(status_top, dpi), right,
                 progress_window_scaled(status_top + line_height, dpi)};
  calls.draw_text(dc, line, -1, &status, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);

  // A font still selected into a device context must not be deleted, which use_font_for and
  // run_window do later.
  if (old_font != NULL) calls.select_object(dc, old_font);
  calls.end_paint(hwnd, &ps);
}

static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_TIMER:
      // Setting new figures does not repaint; this tick does. Nothing is erased first, since paint
      // covers the background itself.
      calls.invalidate_rect(hwnd, NULL, FALSE);
      return 0;
    case WM_DPICHANGED:
      place_window(hwnd, HIWORD(w), (const RECT*)l);
      calls.invalidate_rect(hwnd, NULL, FALSE);
      return 0;
    case close_request:
      calls.destroy_window(hwnd);
      return 0;
    case WM_DESTROY:
      // Cleared before the loop is told to end, so that progress_window_close does not post to a
      // window that is gone.
      window.store(NULL);
      calls.post_quit_message(0);
      return 0;
    default:
      // The user's click on the close button ends up here too: the default handling of WM_CLOSE
      // destroys the window, and WM_DESTROY follows.
      return calls.default_procedure(hwnd, message, w, l);
  }
}

static HWND make_window() {
  if (!load_calls()) return NULL;
  // Drawn for each monitor's DPI, never scaled into a blur by the system.
  if (calls.set_thread_dpi_awareness != NULL) {
    // Must come before the window is created, because a window takes on the awareness its thread
    // has at that moment.
    calls.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  WNDCLASSEXW type = {};
  type.cbSize = sizeof type;
  type.lpfnWndProc = window_procedure;
  type.hInstance = GetModuleHandleW(NULL);
  type.hCursor = calls.load_cursor(NULL, IDC_ARROW);
  type.lpszClassName = L"veldor_onefile_progress";
  calls.register_class(&type);
  // The size is provisional: the DPI is asked of an existing window, and place_window then sets
  // the real one. Without WS_VISIBLE in the style nothing shows until run_window shows it. A class
  // that failed to register makes this call fail too.
  HWND hwnd = calls.create_window(0, type.lpszClassName, window_title, window_style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 100, 100, NULL, NULL, type.hInstance, NULL);
  if (hwnd == NULL) return NULL;
  place_window(hwnd, calls.dpi_for_window != NULL ? calls.dpi_for_window(hwnd) : 96, NULL);
  return hwnd;
}

static DWORD WINAPI run_window(void*) {
  HWND hwnd = make_window();
  // Stored before the event is set, so whoever wakes on the event sees the handle. The event is
  // set after a failure as well, or closing would wait its full time for nothing.
  window.store(hwnd);
  SetEvent(window_made);
  if (hwnd == NULL) return 0;
  // Asked to close while it was being made: it is never shown.
  if (closing.load()) {
    // This runs WM_DESTROY at once, which posts the quit message, so the loop below still ends.
    calls.destroy_window(hwnd);
  } else {
    calls.set_timer(hwnd, redraw_timer, (UINT)progress_interval_ms, NULL);
    // Shown without being activated, so it does not take the keyboard from what the user is doing.
    calls.show_window(hwnd, SW_SHOWNOACTIVATE);
  }
  MSG message;
  while (calls.get_message(&message, NULL, 0, 0) > 0) calls.dispatch_message(&message);
  if (font != NULL) calls.delete_object(font);
  font = NULL;
  return 0;
}

void progress_window_show(const wchar_t* title) {
  if (window_thread != NULL) return;
  copy_cut(window_title, title, wcslen(title), sizeof window_title / sizeof window_title[0]);
  // Manual reset: once set it stays set, even if the window was made long before anyone waits.
  window_made = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (window_made == NULL) return;
  window_thread = CreateThread(NULL, 0, run_window, NULL, 0, NULL);
}

void progress_window_set(uint64_t read, uint64_t total, uint64_t elapsed_ms) {
  // Figures should be set before the window is shown, as progress_update does: a total of 0 paints
  // a full bar.
  shown_total.store(total);
  shown_elapsed_ms.store(elapsed_ms);
  shown_read.store(read);
}

// Long enough for a window being made on a busy desktop; a window thread
// that hangs past it does not hold the application back.
static const DWORD close_wait_ms = 3000;

void progress_window_close() {
  if (window_thread == NULL) return;
  // Set before the wait, so a window finished after the wait has run out still finds the request
  // and stays hidden.
  closing.store(true);
  WaitForSingleObject(window_made, close_wait_ms);
  HWND hwnd = window.load();
  if (hwnd != NULL) calls.post_message(hwnd, close_request, 0, 0);
  // Each of the two waits may take its full 3000 ms, so closing holds the caller for about 6
  // seconds at worst.
  WaitForSingleObject(window_thread, close_wait_ms);
  CloseHandle(window_thread);
  CloseHandle(window_made);
  window_thread = NULL;
  window_made = NULL;
}
