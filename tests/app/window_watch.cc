// Watches a packed program with windows start, for the test of its progress
// window on a real X display: starts it with the probe application asked to
// announce itself and then sleep, looks for the launcher's progress window
// every few milliseconds until the program ends, and keeps a picture of the
// screen once the window has been up for a moment.
//
//   window_watch EXE SHOT.bmp [close]
//
// With "close", the window is closed as a user closes it (WM_CLOSE) once
// the picture is taken: the unpack and the application must go on.
//
// Prints "key value" lines: seen (0 or 1, the window appeared and was
// visible), closed (0 or 1, closed as a user would), visible_ms (from the
// first sighting to the last), title (the
// window's title, UTF-8), shot (0 or 1), app_ran (the
// application announced itself), window_while_app_ran (0 or 1), exit (the
// program's exit code).
#include <stdio.h>

#include <string>
#include <vector>

#include "win32.h"

namespace {

const wchar_t progress_window_class[] = L"veldor_onefile_progress";
// The window is drawn at once when shown: a picture this much later shows
// it drawn. Pictures are taken this often while it is up.
const ULONGLONG drawn_after_ms = 50;
const ULONGLONG shot_every_ms = 40;

std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], n, NULL, NULL);
  return out;
}

// The whole screen, as the rows of a 24-bit bottom-up BMP.
struct Screen {
  int width = 0, height = 0;
  std::vector<char> pixels;
};

BITMAPINFOHEADER header_of(const Screen& shot) {
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = shot.width;
  info.biHeight = shot.height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  return info;
}

bool capture_screen(Screen& shot) {
  shot.width = GetSystemMetrics(SM_CXSCREEN);
  shot.height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(NULL);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, shot.width, shot.height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info = header_of(shot);
  const DWORD row = ((DWORD)shot.width * 3 + 3) & ~3u;
  shot.pixels.resize((size_t)row * shot.height);
  int rows = GetDIBits(memory, bitmap, 0, shot.height, shot.pixels.data(), (BITMAPINFO*)&info,
                       DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
  return rows == shot.height;
}

bool save_bmp(const Screen& shot, const wchar_t* path) {
  BITMAPINFOHEADER info = header_of(shot);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + (DWORD)shot.pixels.size();
  FILE* out = _wfopen(path, L"wb");
  if (out == NULL) return false;
  bool written = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
                 fwrite(shot.pixels.data(), 1, shot.pixels.size(), out) == shot.pixels.size();
  return fclose(out) == 0 && written;
}

// Whether the application's report so far holds its "sleeping" line.
bool announced(HANDLE report) {
  char text[65536];
  DWORD got = 0;
  OVERLAPPED from = {};
  if (!ReadFile(report, text, sizeof text - 1, &got, &from)) return false;
  text[got] = '\0';
  return strstr(text, "\nsleeping ") != NULL || strncmp(text, "sleeping ", 9) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool close_it = argc == 4 && wcscmp(argv[3], L"close") == 0;
  if (argc != 3 && !close_it) {
    fprintf(stderr, "usage: window_watch EXE SHOT.bmp [close]\n");
    return 2;
  }
  wchar_t report_path[MAX_PATH];
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GetTempFileNameW(temp, L"ww", 0, report_path);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE report = CreateFileW(report_path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (report == INVALID_HANDLE_VALUE) return 2;
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:1500");

  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = report;
  startup.hStdError = report;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot start the program: %lu\n", GetLastError());
    return 2;
  }
  bool seen = false, app_ran = false, window_while_app_ran = false, closed = false;
  // The last picture taken while the window was up, and drawn: taken again
  // and again, since how long the window stays depends on the machine.
  Screen shot, latest;
  bool have_shot = false;
  ULONGLONG shot_taken = 0;
  std::wstring title;
  ULONGLONG first_seen = 0, last_seen = 0;
  while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
    HWND window = FindWindowW(progress_window_class, NULL);
    bool visible = window != NULL && IsWindowVisible(window);
    if (visible && !seen) {
      seen = true;
      first_seen = GetTickCount64();
      wchar_t text[256] = L"";
      GetWindowTextW(window, text, 256);
      title = text;
    }
    if (visible) last_seen = GetTickCount64();
    if (visible && GetTickCount64() - shot_taken >= shot_every_ms && capture_screen(latest)) {
      shot_taken = GetTickCount64();
      // Still up once the picture is taken: the picture shows it.
      if (IsWindowVisible(window) && shot_taken - first_seen >= drawn_after_ms) {
        shot.pixels.swap(latest.pixels);
        shot.width = latest.width;
        shot.height = latest.height;
        have_shot = true;
      }
    }
    if (close_it && have_shot && !closed && visible) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      closed = true;
    }
    if (!app_ran) app_ran = announced(report);
    // On the screen: a window being made while the launcher gave up
    // waiting for it is destroyed unseen, and shows nothing to anyone.
    if (app_ran && visible) window_while_app_ran = true;
  }
  if (!app_ran) app_ran = announced(report);
  bool saved = have_shot && save_bmp(shot, argv[2]);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  printf("seen %d\nclosed %d\nvisible_ms %llu\ntitle %s\nshot %d\napp_ran %d\n"
         "window_while_app_ran %d\nexit %lu\n",
         seen, closed, last_seen - first_seen, utf8(title).c_str(), saved, app_ran, window_while_app_ran,
         code);
  return 0;
}
