/*
 * Reads and writes environment variables of the process, first widening the name into a stack
 * buffer, where a name of 40 characters or more aborts.
 */
#include "base/env.h"

#include <string.h>

#include "base/bounded_string.h"
#include "win32.h"

// Static rather than on the stack: 64 KiB, used by the main thread only.
static wchar_t env_read_buffer[env_value_capacity];

wchar_t* env_get(const char* name) {
  wchar_t wide_name[env_name_capacity] = L"";
  append_narrow_widened(wide_name, name, env_name_capacity);
  env_read_buffer[0] = L'\0';
  DWORD length = GetEnvironmentVariableW(wide_name, env_read_buffer,
                                         (DWORD)env_value_capacity);
  // When the value does not fit, the call returns the size it needs, terminator included, so a
  // length at or above the capacity means no value was read.
  if (length == 0 || length >= env_value_capacity) return NULL;
  return _wcsdup(env_read_buffer);
}

void env_set(const char* name, const wchar_t* value) {
  wchar_t wide_name[env_name_capacity] = L"";
  append_narrow_widened(wide_name, name, env_name_capacity);
  SetEnvironmentVariableW(wide_name, value);
}
