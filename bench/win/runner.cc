// A trivial program that runs the benchmark application the way the
// launcher's child does: loads bench_app.dll from its own folder (searching
// only there and the system directory) and calls run_code.
#include "bench_common.h"

#include <stdio.h>

typedef int (*RunCode)(int, wchar_t**, const wchar_t*);

int wmain(int argc, wchar_t** argv) {
  std::wstring dll = module_dir(NULL) + L"\\bench_app.dll";
  HMODULE library = LoadLibraryExW(dll.c_str(), NULL,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == NULL) {
    fprintf(stderr, "runner: cannot load %ls: %lu\n", dll.c_str(), GetLastError());
    return 101;
  }
  RunCode run_code = reinterpret_cast<RunCode>(
      reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
  if (run_code == NULL) return 102;
  return run_code(argc, argv, dll.c_str());
}
