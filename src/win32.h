// The one place the launcher includes <windows.h>, with the same settings
// for every file: wide-character APIs, no min/max macros, the lean header.
#ifndef VELDOR_WIN32_H
#define VELDOR_WIN32_H

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#endif  // VELDOR_WIN32_H
