#include "launch/library_entry.h"

#include "base/fail.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "win32.h"

// The library's own directory, the user directories (target_dir among them)
// and System32; never the current directory or PATH.
static const DWORD library_search_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                          LOAD_LIBRARY_SEARCH_USER_DIRS |
                                          LOAD_LIBRARY_SEARCH_SYSTEM32;

int run_library(int argc, wchar_t** argv) {
  // Held while the application runs, so what is loaded from it stays the
  // parent's.
  hold_checked_target_dir();
  AddDllDirectory(target_dir);
  HMODULE library = LoadLibraryExW(main_library_path, NULL, library_search_flags);
  if (library == NULL) fail_os_error(Failure::load_library, GetLastError());
  FARPROC entry = GetProcAddress(library, "run_code");
  if (entry == NULL) fail(Failure::library_entry_missing);
  run_code_function run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void*>(entry));
  return run_code(argc, argv, main_library_path);
}
