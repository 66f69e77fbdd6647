/*
 * Has msvcrt split the command line through its own start-up function.
 */
#include "system/runtime_arguments.h"

struct WideStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** envp, int expand_wildcards,
                              WideStartupInfo* startup_info);

bool split_arguments_unexpanded(int* argc, wchar_t*** argv) {
  wchar_t** envp = NULL;
  WideStartupInfo startup = {0};
  // The 0 turns wildcard expansion off; the environment is received but not used.
  return __wgetmainargs(argc, argv, &envp, 0, &startup) == 0;
}
