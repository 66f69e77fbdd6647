// The report the probe programs print: one "key value" line per item, wide
// text as hex UTF-16 units, so that any argument survives any code page.
#ifndef VELDOR_TESTS_APP_REPORT_H
#define VELDOR_TESTS_APP_REPORT_H

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "win32.h"

inline void report_line(const char* key, const wchar_t* value) {
  char line[140000];
  int n = snprintf(line, 64, "%s ", key);
  if (value == NULL) {
    n += snprintf(line + n, 16, "unset");
  } else {
    for (const wchar_t* p = value; *p != L'\0' && n < 139000; ++p)
      n += snprintf(line + n, 5, "%04x", (unsigned)(unsigned short)*p);
  }
  line[n++] = '\n';
  DWORD written = 0;
  // Straight to the handle: no text-mode translation, one write per line.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

inline void report_arguments(int argc, wchar_t** argv) {
  wchar_t count[16];
  swprintf(count, 16, L"%d", argc);
  report_line("argc", count);
  for (int i = 0; i < argc; ++i) report_line("argv", argv[i]);
}

#endif  // VELDOR_TESTS_APP_REPORT_H
