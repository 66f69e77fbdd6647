// The child role's entry into the application's main library.
#ifndef VELDOR_LAUNCH_LIBRARY_ENTRY_H
#define VELDOR_LAUNCH_LIBRARY_ENTRY_H

#include <wchar.h>

// The application's entry point, exported as "run_code".
typedef int (*run_code_function)(int argc, wchar_t** argv, const wchar_t* dll_path);

// Loads main_library_path with a search limited to the unpack directory and
// the system directory, and returns what its run_code returns.
int run_library(int argc, wchar_t** argv);

#endif  // VELDOR_LAUNCH_LIBRARY_ENTRY_H
