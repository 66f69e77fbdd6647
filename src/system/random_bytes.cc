#include "system/random_bytes.h"

#include "base/system_library.h"
#include "win32.h"

typedef BOOL(WINAPI* process_prng_function)(PBYTE, SIZE_T);
typedef BOOLEAN(WINAPI* rtl_gen_random_function)(PVOID, ULONG);

bool random_bytes(void* buffer, size_t size) {
  // The generator Windows 10 and later give every process; older systems,
  // and Wine, have advapi32's RtlGenRandom, which Windows forwards to
  // cryptbase.dll: looked up after the search is restricted, that comes
  // from System32 too.
  static process_prng_function process_prng = as_function<process_prng_function>(
      system32_function(L"bcryptprimitives.dll", "ProcessPrng"));
  if (process_prng != NULL) return process_prng((PBYTE)buffer, size) != FALSE;
  static rtl_gen_random_function rtl_gen_random = as_function<rtl_gen_random_function>(
      system32_function(L"advapi32.dll", "SystemFunction036"));
  return rtl_gen_random != NULL && size <= 0xFFFFFFFF &&
         rtl_gen_random(buffer, (ULONG)size) != FALSE;
}
