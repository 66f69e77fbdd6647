#include "base/module_path.h"

#include <stdlib.h>

#include "win32.h"

static wchar_t module_path[own_path_capacity];

const wchar_t* own_module_path() {
  if (module_path[0] != L'\0') return module_path;
  // A failed call leaves the copy empty, so the next request tries again.
  if (GetModuleFileNameW(NULL, module_path, (DWORD)own_path_capacity) == 0) module_path[0] = L'\0';
  // Filled to its end without a terminator, it holds a cut-off path, which
  // must never be used.
  if (wmemchr(module_path, L'\0', own_path_capacity) == NULL) abort();
  return module_path;
}
