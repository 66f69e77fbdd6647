// Functions of Windows' own libraries, looked up when they are first needed
// instead of imported. The loader resolves imports before wmain, searching
// the program's folder (often Downloads) for any library that is not one of
// the system's known ones, and an import forwarded out of a known library
// (advapi32's RtlGenRandom to cryptbase.dll, say) is such a search. Looked
// up here, the library and everything it pulls in come from System32 alone.
#ifndef VELDOR_BASE_SYSTEM_LIBRARY_H
#define VELDOR_BASE_SYSTEM_LIBRARY_H

#include <wchar.h>

typedef void (*system_function)(void);

// The function `name` of the library `library` ("shell32.dll"), loaded from
// System32 alone; null when either is missing.
system_function system32_function(const wchar_t* library, const char* name);

// Whether this process runs under Wine rather than Windows: a few answers
// Wine gives differently (owners it makes up, links it follows) need a
// check of their own there, and only there.
bool running_under_wine();

// Turns a looked-up function into its own type.
template <typename Function>
Function as_function(system_function found) {
  return reinterpret_cast<Function>(found);
}

#endif  // VELDOR_BASE_SYSTEM_LIBRARY_H
