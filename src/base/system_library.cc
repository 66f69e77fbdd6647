#include "base/system_library.h"

#include "win32.h"

system_function system32_function(const wchar_t* library, const char* name) {
  // A library loaded already is only counted once more.
  HMODULE module = LoadLibraryExW(library, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == NULL) return NULL;
  return reinterpret_cast<system_function>(GetProcAddress(module, name));
}

bool running_under_wine() {
  // ntdll is in every process, and only Wine's has this export.
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL;
  return wine;
}
