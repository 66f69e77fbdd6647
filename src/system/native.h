// The few ntdll calls the launcher makes that mingw-w64's user-mode headers
// do not declare. ntdll is loaded into every process before anything else
// and imports nothing, so calling it needs no library search at all.
#ifndef VELDOR_SYSTEM_NATIVE_H
#define VELDOR_SYSTEM_NATIVE_H

#include "win32.h"

#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                       PVOID information, ULONG length, PULONG return_length);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE object, SECURITY_INFORMATION which,
                                     PSECURITY_DESCRIPTOR descriptor, ULONG length,
                                     PULONG needed);
}

#endif  // VELDOR_SYSTEM_NATIVE_H
