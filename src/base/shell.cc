#include "base/shell.h"

#include <atomic>

#include <shlobj.h>

typedef HRESULT(WINAPI* folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);

// Set once shell32 is loaded.
static std::atomic<HMODULE> shell_module{NULL};

static FARPROC shell_function(const char* name) {
  HMODULE module = shell_module.load();
  if (module == NULL) {
    // Only from the system directory: a shell32.dll next to the launcher or
    // in the current directory is never loaded.
    module = LoadLibraryExW(L"shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == NULL) return NULL;
    shell_module.store(module);
  }
  return GetProcAddress(module, name);
}

// Function pointers come back from GetProcAddress as FARPROC.
template <typename Function>
static Function as_function(FARPROC found) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(found));
}

bool shell_folder_path(int folder_id, wchar_t folder[MAX_PATH]) {
  FARPROC found = shell_function("SHGetFolderPathW");
  if (found == NULL) return false;
  return as_function<folder_path_function>(found)(NULL, folder_id, NULL, SHGFP_TYPE_CURRENT,
                                                  folder) == S_OK;
}
