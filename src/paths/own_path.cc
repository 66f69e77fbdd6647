#include "paths/own_path.h"

#include <stdlib.h>
#include <string.h>

#include "base/bounded_string.h"
#include "system/scoped_handle.h"
#include "win32.h"

// Empty until the first request; filled once, then only read.
static wchar_t resolved_cache[own_path_capacity];

// A buffer filled to its end without a terminator holds a cut-off path,
// which must never be used.
static void require_terminated(const wchar_t* path, size_t capacity) {
  if (wmemchr(path, L'\0', capacity) == NULL) abort();
}

const wchar_t* own_exe_path(bool resolve) {
  if (!resolve) return own_module_path();
  if (resolved_cache[0] != L'\0') return resolved_cache;
  copy_wide_bounded(resolved_cache, own_module_path(), own_path_capacity);
  // A path the system could not give stays empty, so the next request
  // tries again.
  if (resolved_cache[0] != L'\0') resolve_final_path(resolved_cache, own_path_capacity);
  return resolved_cache;
}

void strip_long_path_prefix(wchar_t* path) {
  // Exact, case-sensitive prefixes: the system writes them in this form.
  if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':') {
    memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
  }
  if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    // "\\?\UNC\server" loses "\\?\UN"; the "C" left in front becomes the
    // second backslash of "\\server".
    memmove(path, path + 6, (wcslen(path + 6) + 1) * sizeof(wchar_t));
    path[0] = L'\\';
  }
}

void resolve_final_path(wchar_t* path, size_t capacity) {
  require_terminated(path, capacity);
  ScopedHandle file(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
  // A file that cannot be opened keeps its name; only the shortening applies.
  if (file.valid()) {
    // Flags 0: the normalized name with a drive letter. On failure the
    // buffer keeps the name it held.
    DWORD length = GetFinalPathNameByHandleW(file.get(), path, (DWORD)capacity, 0);
    if (length > capacity - 1) abort();
    file.reset();
    strip_long_path_prefix(path);
  }
  shorten_dir_part(path, capacity);
}

void shorten_dir_part(wchar_t* path, size_t capacity) {
  wchar_t* last_component = NULL;
  wchar_t* last_backslash = wcsrchr(path, L'\\');
  if (last_backslash != NULL) {
    *last_backslash = L'\0';
    last_component = _wcsdup(last_backslash + 1);
    if (last_component == NULL) abort();
  }

  // 0: no short form (the directory does not exist, for one); it stays long.
  DWORD size = GetShortPathNameW(path, NULL, 0);
  if (size != 0) {
    wchar_t* short_form = (wchar_t*)malloc((size + 1) * sizeof(wchar_t));
    if (short_form == NULL) abort();
    DWORD length = GetShortPathNameW(path, short_form, size);
    if (length > size) abort();
    // A second call that fails although the first gave a size means the
    // directory vanished in between: the buffer still holds the long form,
    // which is kept.
    if (length != 0) {
      short_form[length] = L'\0';
      copy_wide_bounded(path, short_form, capacity);
    }
    free(short_form);
  }

  if (last_component != NULL) {
    append_wide_char_bounded(path, L'\\', capacity);
    append_wide_bounded(path, last_component, capacity);
    free(last_component);
  }
}
