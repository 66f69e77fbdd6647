// A tiny application library: the launcher loads it from the unpacked
// folder and calls run_code with the user's arguments.
#include <stdio.h>
#include <wchar.h>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv,
                                              const wchar_t* dll_path) {
  wprintf(L"hello from %ls\n", dll_path);
  for (int i = 1; i < argc; ++i) wprintf(L"argument %d: %ls\n", i, argv[i]);
  return argc - 1;
}
