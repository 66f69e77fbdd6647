#include "paths/expand_spec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include "base/bounded_string.h"
#include "base/env.h"
#include "base/shell.h"
#include "paths/carried_values.h"
#include "state/launcher_state.h"
#include "system/random_bytes.h"
#include "win32.h"

// After win32.h, so that <windows.h> comes with the launcher's settings;
// for the folder ids only.
#include <shlobj.h>

// Capacity of a placeholder name, terminator included. The longest known
// name has 12 characters.
static const size_t name_capacity = 1024;

// Room for a decimal number formatted narrow, and for its widened copy.
static const size_t number_capacity = 128;

// Folder placeholders never leave a backslash at the end, so "{TEMP}\x"
// gives one separator. Stops at the output's start.
static void strip_trailing_backslashes(wchar_t* output) {
  size_t length = wcslen(output);
  while (length > 0 && output[length - 1] == L'\\') output[--length] = L'\0';
}

// Appends an environment value that the launcher or its parent stored, and
// releases it.
static void append_carried(wchar_t* output, wchar_t* value, size_t capacity) {
  append_wide_bounded(output, value, capacity);
  free(value);
}

static void widen_number(wchar_t* wide, const char* narrow) {
  wide[0] = L'\0';
  append_narrow_widened(wide, narrow, number_capacity);
}

static void append_temp(wchar_t* output, size_t capacity) {
  size_t used = wcslen(output);
  // The system writes straight into the output's remaining room; whatever
  // it left there is the value, nothing when it wrote nothing.
  GetTempPathW((DWORD)(capacity - used), output + used);
  if (wmemchr(output + used, L'\0', capacity - used) == NULL) abort();
  strip_trailing_backslashes(output);
}

static void append_program(wchar_t* output, size_t capacity) {
  if (launcher_argv == NULL || launcher_argc < 1 || launcher_argv[0] == NULL) abort();
  append_wide_bounded(output, launcher_argv[0], capacity);
}

// {PROGRAM_BASE} and {PROGRAM_DIR}: {PROGRAM} expanded at the output's end;
// `program` receives where it begins.
static bool append_program_part(wchar_t* output, size_t capacity, wchar_t** program) {
  size_t used = wcslen(output);
  *program = output + used;
  return expand_spec(output + used, L"{PROGRAM}", capacity - used);
}

static bool append_program_base(wchar_t* output, size_t capacity) {
  wchar_t* program;
  if (!append_program_part(output, capacity, &program)) return false;
  size_t length = wcslen(program);
  if (length >= 4 && _wcsicmp(program + length - 4, L".exe") == 0) program[length - 4] = L'\0';
  return true;
}

static bool append_program_dir(wchar_t* output, size_t capacity) {
  wchar_t* program;
  if (!append_program_part(output, capacity, &program)) return false;
  wchar_t* last_backslash = wcsrchr(program, L'\\');
  if (last_backslash != NULL) *last_backslash = L'\0';
  return true;
}

static void append_pid(wchar_t* output, size_t capacity) {
  wchar_t* parent = env_get("VELDOR_ONEFILE_PARENT");
  if (parent == NULL) {
    char narrow[number_capacity];
    snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
    append_narrow_widened(output, narrow, capacity);
    return;
  }
  // A parent launcher writes digits only; anything else did not come from
  // one and must not reach the directory name.
  for (const wchar_t* c = parent; *c != L'\0'; ++c) {
    if (!iswctype(*c, _DIGIT)) abort();
  }
  append_carried(output, parent, capacity);
}

static bool append_folder(wchar_t* output, int folder_id, size_t capacity) {
  wchar_t folder[MAX_PATH];
  if (!shell_folder_path(folder_id, folder)) return false;
  append_wide_bounded(output, folder, capacity);
  strip_trailing_backslashes(output);
  return true;
}

// The user's local application data. The system sets LOCALAPPDATA in every
// session to the folder the shell reports; read there, a start spares
// loading the shell (and much of the windowing system with it), which a
// program keeping its folder there would pay in both its processes. The
// environment is no less the user's than the shell's folder settings are.
// Without an absolute value the shell is asked.
static bool append_cache_dir(wchar_t* output, size_t capacity) {
  wchar_t* value = env_get("LOCALAPPDATA");
  bool absolute = value != NULL && ((iswalpha(value[0]) && value[1] == L':' && value[2] == L'\\') ||
                                    (value[0] == L'\\' && value[1] == L'\\'));
  if (absolute) {
    append_wide_bounded(output, value, capacity);
    strip_trailing_backslashes(output);
  }
  free(value);
  return absolute || append_folder(output, CSIDL_LOCAL_APPDATA, capacity);
}

static void append_random(wchar_t* output, size_t capacity) {
  wchar_t* carried = env_get("VELDOR_ONEFILE_RANDOM");
  if (carried != NULL) {
    append_carried(output, carried, capacity);
    return;
  }
  // Drawn from the system's cryptographic generator: the name is all that
  // keeps another program of the user from preparing the folder, so it must
  // not be guessable.
  uint8_t bytes[random_byte_count];
  if (!random_bytes(bytes, sizeof bytes)) abort();
  wchar_t text[random_text_length + 1];
  random_text_from_bytes(bytes, text);
  env_set("VELDOR_ONEFILE_RANDOM", text);
  append_wide_bounded(output, text, capacity);
}

// The system time in 100-nanosecond intervals since 1601-01-01 UTC.
static int64_t system_file_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

static void append_time_us(wchar_t* output, size_t capacity) {
  wchar_t* carried = env_get("VELDOR_ONEFILE_TIME_US");
  if (carried != NULL) {
    append_carried(output, carried, capacity);
    return;
  }
  int64_t microseconds = system_file_time() / 10;
  int64_t within_second = microseconds - (microseconds / 1000000) * 1000000;
  char narrow[number_capacity];
  snprintf(narrow, sizeof narrow, "%06ld", (long)within_second);
  wchar_t text[number_capacity];
  widen_number(text, narrow);
  env_set("VELDOR_ONEFILE_TIME_US", text);
  append_wide_bounded(output, text, capacity);
}

static void append_time(wchar_t* output, size_t capacity) {
  wchar_t* carried = env_get("VELDOR_ONEFILE_START");
  if (carried != NULL) {
    append_carried(output, carried, capacity);
    return;
  }
  char narrow[number_capacity];
  snprintf(narrow, sizeof narrow, "%lld", (long long)system_file_time());
  wchar_t text[number_capacity];
  widen_number(text, narrow);
  env_set("VELDOR_ONEFILE_START", text);
  append_wide_bounded(output, text, capacity);
}

// Appends the value of the placeholder `name`. False for an unknown name
// and for the failures that end the expansion without aborting.
static bool append_placeholder(wchar_t* output, const wchar_t* name, size_t capacity) {
  if (_wcsicmp(name, L"TEMP") == 0) {
    append_temp(output, capacity);
  } else if (_wcsicmp(name, L"PROGRAM") == 0) {
    append_program(output, capacity);
  } else if (_wcsicmp(name, L"PROGRAM_BASE") == 0) {
    return append_program_base(output, capacity);
  } else if (_wcsicmp(name, L"PROGRAM_DIR") == 0) {
    return append_program_dir(output, capacity);
  } else if (_wcsicmp(name, L"PID") == 0) {
    append_pid(output, capacity);
  } else if (_wcsicmp(name, L"HOME") == 0) {
    return append_folder(output, CSIDL_PROFILE, capacity);
  } else if (_wcsicmp(name, L"CACHE_DIR") == 0) {
    return append_cache_dir(output, capacity);
  } else if (_wcsicmp(name, L"RANDOM") == 0) {
    append_random(output, capacity);
  } else if (_wcsicmp(name, L"TIME_US") == 0) {
    append_time_us(output, capacity);
  } else if (_wcsicmp(name, L"TIME") == 0) {
    append_time(output, capacity);
  } else {
    return false;
  }
  return true;
}

bool expand_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
  // Not even room for the terminator.
  if (capacity == 0) abort();
  output[0] = L'\0';
  size_t used = 0;

  wchar_t name[name_capacity];
  size_t name_length = 0;
  bool inside = false;
  // A name too long for its buffer is none of the known names: the
  // characters beyond the buffer are not kept, and its "}" gives false.
  bool name_too_long = false;

  for (const wchar_t* c = spec; *c != L'\0'; ++c) {
    if (*c == L'{') {
      // Also inside a placeholder: the name gathered so far is dropped.
      inside = true;
      name_length = 0;
      name_too_long = false;
    } else if (*c == L'}' && inside) {
      inside = false;
      name[name_length] = L'\0';
      if (name_too_long) return false;
      if (!append_placeholder(output, name, capacity)) return false;
      used = wcslen(output);
    } else if (inside) {
      if (name_length + 1 < name_capacity) {
        name[name_length++] = *c;
      } else {
        name_too_long = true;
      }
    } else {
      // A literal, and so is a "}" that closes no placeholder: no spec of
      // the launcher holds one, and keeping it is the least surprising.
      if (used + 1 >= capacity) return false;
      output[used++] = *c;
      output[used] = L'\0';
    }
  }
  // A placeholder still open at the end contributes nothing.
  return true;
}
