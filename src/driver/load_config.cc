// The image's load configuration, which the loader reads before it resolves
// a single import. DependentLoadFlags makes every library the loader brings
// in for this image come from System32 alone, before wmain can restrict the
// search itself: a program's folder (Downloads, often) may hold a DLL named
// like a system one that is not among the system's known libraries.
// The linker points the image's load configuration entry at this symbol.
#include "win32.h"

extern "C" {
extern __attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // DependentLoadFlags, which mingw-w64's header still calls Reserved1.
    LOAD_LIBRARY_SEARCH_SYSTEM32,
    0, 0, 0, 0};
}
