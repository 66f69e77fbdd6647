#include "system/file_system.h"

#include "system/private_dir.h"
#include "win32.h"

static uint32_t result_of(BOOL succeeded) { return succeeded ? fs_error_none : GetLastError(); }

uint32_t fs_create_private_dir(const wchar_t* path) {
  return result_of(create_private_dir(path));
}

uint32_t fs_create_dir(const wchar_t* path) { return result_of(CreateDirectoryW(path, NULL)); }

fs_file fs_create_file(const wchar_t* path, uint32_t* error) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return NULL;
  }
  *error = fs_error_none;
  return reinterpret_cast<fs_file>(file);
}

uint32_t fs_write(fs_file file, const void* data, uint32_t size) {
  DWORD written = 0;
  return result_of(WriteFile(reinterpret_cast<HANDLE>(file), data, size, &written, NULL));
}

void fs_close(fs_file file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }
