#include "base/shell.h"

#include <atomic>

#include <shlobj.h>

#include "base/system_library.h"

typedef HRESULT(WINAPI* folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);

bool shell_folder_path(int folder_id, wchar_t folder[MAX_PATH]) {
  // Looked up once: a console event's thread may ask at the same time.
  static std::atomic<folder_path_function> folder_path{NULL};
  folder_path_function found = folder_path.load();
  if (found == NULL) {
    found = as_function<folder_path_function>(system32_function(L"shell32.dll", "SHGetFolderPathW"));
    if (found == NULL) return false;
    folder_path.store(found);
  }
  return found(NULL, folder_id, NULL, SHGFP_TYPE_CURRENT, folder) == S_OK;
}
