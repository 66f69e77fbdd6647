// Fuzz build only: stands in for the launcher's <windows.h> wrapper. This
// directory comes first on the include path, so the launcher's own sources
// compile on Linux against the few types, constants and calls below, whose
// definitions (fake_win32.cc) work on an in-memory file system.
#ifndef VELDOR_WIN32_H
#define VELDOR_WIN32_H

#include <stdint.h>
#include <wchar.h>

// Windows' widths: DWORD stays 32 bits, as the launcher's casts expect.
typedef int BOOL;
typedef uint32_t DWORD;
typedef void* HANDLE;
typedef const wchar_t* LPCWSTR;
typedef DWORD* LPDWORD;
typedef const void* LPCVOID;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED* LPOVERLAPPED;

#define TRUE 1
#define FALSE 0
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_ALWAYS 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE handle);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
DWORD GetLastError(void);

// msvcrt's name; glibc has it as wcsdup.
wchar_t* _wcsdup(const wchar_t* text);

#endif  // VELDOR_WIN32_H
