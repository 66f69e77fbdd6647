/*
 * Reports a failure and ends the process, by exit or by abort, after cutting the system's own line
 * break so that the report stays on one line.
 */
#include "driver/fail.h"

#include <stdio.h>
#include <stdlib.h>

#include "win32.h"

void fail(const char* message) {
  puts(message);
  exit(2);
}

void fail_spec(const wchar_t* spec) {
  fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
  abort();
}

// Works back from the end, so inner breaks stay: "a\r\n" with length 3 becomes "a", and length 0
// touches nothing.
void trim_line_break(char* text, uint32_t length) {
  for (uint32_t i = length; i > 0; --i) {
    char c = text[i - 1];
    if (c != '\r' && c != '\n') break;
    text[i - 1] = '\0';
  }
}

void fail_os_error(const char* message, uint32_t error_code) {
  char* system_text = NULL;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_FROM_SYSTEM,
      NULL, error_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      (LPSTR)&system_text, 0, NULL);
  // Codes the system has no English text for are reported without one.
  if (length == 0 || system_text == NULL) {
    system_text = (char*)"";
  } else {
    trim_line_break(system_text, length);
  }
  // Through int32_t, codes with the highest bit set print negative.
  fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)(int32_t)error_code,
          system_text);
  exit(2);
}
