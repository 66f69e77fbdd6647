// A trivial program that runs the benchmark application the way the
// launcher's child does: loads bench_app.dll from its own folder (searching
// only there and the system directory) and calls run_code. Its entry time
// goes to run_code through the environment (BENCH_RUNNER_WMAIN): a stamp
// file of its own would cost a write before the library is loaded.
#include "bench_common.h"

#include <stdio.h>

typedef int (*RunCode)(int, wchar_t**, const wchar_t*);

int wmain(int argc, wchar_t** argv) {
  wchar_t entry[32];
  swprintf(entry, 32, L"%llu", (unsigned long long)now_100ns());
  SetEnvironmentVariableW(L"BENCH_RUNNER_WMAIN", entry);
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
