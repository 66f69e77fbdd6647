/* The smallest main library the packer accepts, for seed payloads: an
   x86-64 DLL that exports run_code and needs no runtime library. */
#include <wchar.h>

__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* path) {
  (void)argv;
  (void)path;
  return argc;
}
