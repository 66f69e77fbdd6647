// Timing probes for an instrumented copy of the launcher. bench/run.py
// renames, with objcopy, the calls that the launcher's objects make to
// system functions and to each other's functions, so that they go through
// the wrappers below. Each wrapper counts its calls and their time, and keeps
// the absolute time of the first call's start and end. At exit every process
// appends its figures to the file that BENCH_PROBE_FILE names.
//
// The launcher's code itself is not changed: the same objects, linked with
// this file instead of going straight to the system.
#include <windows.h>
#include <shellapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <psapi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <zstd.h>

#include <type_traits>

namespace {

uint64_t now_100ns() {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime;
}

struct Probe {
  const char* name;
  uint64_t calls;
  uint64_t ticks;
  uint64_t first_begin;
  uint64_t first_end;
  Probe* next;
};

Probe* probes = NULL;
LARGE_INTEGER frequency;
uint64_t constructed_at = 0;

// Timestamps of the first call in system time, all calls' time in counter
// ticks (cheaper, and summed).
struct Scope {
  Probe& probe;
  LARGE_INTEGER start;
  bool first;
  explicit Scope(Probe& p) : probe(p), first(p.calls == 0) {
    if (first) probe.first_begin = now_100ns();
    QueryPerformanceCounter(&start);
  }
  // Files are written and closed on several threads at once.
  ~Scope() {
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    InterlockedExchangeAdd64((volatile LONG64*)&probe.ticks, end.QuadPart - start.QuadPart);
    if (first) probe.first_end = now_100ns();
    InterlockedIncrement64((volatile LONG64*)&probe.calls);
  }
};

struct Register {
  explicit Register(Probe& p) {
    p.next = probes;
    probes = &p;
  }
};

void dump() {
  char path[1024];
  DWORD length = GetEnvironmentVariableA("BENCH_PROBE_FILE", path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  static char text[65536];
  size_t used = 0;
  FILETIME creation, exit_time, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user);
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  used += snprintf(text + used, sizeof text - used,
                   "process pid=%lu created=%llu constructed=%llu exiting=%llu "
                   "peak=%llu kernel=%llu user=%llu\n",
                   GetCurrentProcessId(),
                   ((unsigned long long)creation.dwHighDateTime << 32) | creation.dwLowDateTime,
                   (unsigned long long)constructed_at, (unsigned long long)now_100ns(),
                   (unsigned long long)counters.PeakWorkingSetSize,
                   ((unsigned long long)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime,
                   ((unsigned long long)user.dwHighDateTime << 32) | user.dwLowDateTime);
  for (Probe* p = probes; p != NULL && used < sizeof text - 256; p = p->next) {
    if (p->calls == 0) continue;
    used += snprintf(text + used, sizeof text - used,
                     "probe pid=%lu name=%s calls=%llu seconds=%.9f first_begin=%llu "
                     "first_end=%llu\n",
                     GetCurrentProcessId(), p->name, (unsigned long long)p->calls,
                     (double)p->ticks / (double)frequency.QuadPart,
                     (unsigned long long)p->first_begin, (unsigned long long)p->first_end);
  }
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, text, (DWORD)used, &written, NULL);
  CloseHandle(file);
}

struct Start {
  Start() {
    constructed_at = now_100ns();
    QueryPerformanceFrequency(&frequency);
    atexit(dump);
  }
} start;

}  // namespace

// A wrapper for an imported system function, reached through the renamed
// import pointer __imp_probe_<tag>.
#define IMPORT_PROBE(tag, ret, api, params, args)                                    \
  static Probe rec_##tag = {#tag, 0, 0, 0, 0, NULL};                               \
  static Register register_##tag(rec_##tag);                                       \
  extern "C" ret WINAPI probe_fn_##tag params {                                      \
    Scope scope(rec_##tag);                                                        \
    return api args;                                                                 \
  }                                                                                  \
  extern "C" void* __imp_probe_##tag;                                                \
  void* __imp_probe_##tag = reinterpret_cast<void*>(&probe_fn_##tag);

// A wrapper for one of the launcher's own functions, called as probe_<tag>.
#define CALL_PROBE(tag, ret, function, params, args)                                 \
  static_assert(std::is_same_v<decltype(&function), ret(*) params>,                 \
                #function " is no longer " #ret " " #params);                       \
  static Probe rec_##tag = {#tag, 0, 0, 0, 0, NULL};                               \
  static Register register_##tag(rec_##tag);                                       \
  extern "C" ret probe_##tag params {                                                \
    Scope scope(rec_##tag);                                                        \
    return function args;                                                            \
  }

// The launcher's functions, from its own headers: a probed function that
// is renamed or changes its signature fails this file's build.
#include "base/env.h"
#include "base/shell.h"
#include "cleanup/cleanup.h"
#include "cleanup/sweep.h"
#include "deletion/remove_tree.h"
#include "launch/launch.h"
#include "launch/library_entry.h"
#include "paths/expand_spec.h"
#include "paths/own_image.h"
#include "paths/own_path.h"
#include "payload/attached_data.h"
#include "payload/file_writers.h"
#include "payload/stream.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "system/file_system.h"

// driver/main.cc: the phases of wmain.
IMPORT_PROBE(main_SetDefaultDllDirectories, BOOL, SetDefaultDllDirectories, (DWORD a), (a))
IMPORT_PROBE(main_SetDllDirectoryW, BOOL, SetDllDirectoryW, (LPCWSTR a), (a))
CALL_PROBE(main_hold_own_image, void, hold_own_image, (), ())
IMPORT_PROBE(main_OpenProcess, HANDLE, OpenProcess, (DWORD a, BOOL b, DWORD c), (a, b, c))
// Called straight, through psapi's import library, not through an import
// pointer.
CALL_PROBE(main_K32GetModuleFileNameExW, DWORD, K32GetModuleFileNameExW,
           (HANDLE a, HMODULE b, LPWSTR c, DWORD d), (a, b, c, d))
IMPORT_PROBE(main_GetFullPathNameW, DWORD, GetFullPathNameW,
             (LPCWSTR a, DWORD b, LPWSTR c, LPWSTR* d), (a, b, c, d))
IMPORT_PROBE(main_SetConsoleCtrlHandler, BOOL, SetConsoleCtrlHandler,
             (PHANDLER_ROUTINE a, BOOL b), (a, b))
CALL_PROBE(main_env_get, wchar_t*, env_get, (const char* a), (a))
CALL_PROBE(main_expand_spec, bool, expand_spec, (wchar_t* a, const wchar_t* b, size_t c),
           (a, b, c))
CALL_PROBE(main_own_exe_path, const wchar_t*, own_exe_path, (bool a), (a))
CALL_PROBE(main_resolve_final_path, void, resolve_final_path, (wchar_t* a, size_t b), (a, b))
CALL_PROBE(main_open_payload, void, open_attached_payload, (Role a), (a))
CALL_PROBE(main_unpack_files, void, unpack_files, (), ())
CALL_PROBE(main_read_main_library_name, void, read_main_library_name, (), ())
CALL_PROBE(main_finish_payload, void, finish_payload, (), ())
CALL_PROBE(main_close_payload, void, close_payload, (), ())
CALL_PROBE(main_start_child, void*, start_child, (int a, wchar_t** b), (a, b))
CALL_PROBE(main_sweep_leftovers, void, sweep_leftovers, (void* a, const wchar_t* b, bool c),
           (a, b, c))
CALL_PROBE(main_wait_for_child, uint32_t, wait_for_child, (void* a), (a))
CALL_PROBE(main_cleanup, void, cleanup, (), ())
CALL_PROBE(main_run_library, int, run_library, (int a, wchar_t** b), (a, b))

// payload/unpack.cc and the file system it uses (system/file_system_win32.cc):
// directories, files, and the reads from the stream.
CALL_PROBE(unpack_create_file, fs_file, fs_create_file_relative,
           (fs_entry a, const wchar_t* b, uint32_t* c), (a, b, c))
CALL_PROBE(unpack_make_dir, fs_entry, fs_make_dir_relative,
           (fs_entry a, const wchar_t* b, bool* c, uint32_t* d), (a, b, c, d))
IMPORT_PROBE(unpack_WriteFile, BOOL, WriteFile,
             (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))
IMPORT_PROBE(unpack_CloseHandle, BOOL, CloseHandle, (HANDLE a), (a))
CALL_PROBE(unpack_read_exact, void, read_exact, (void* a, uint64_t b), (a, b))
CALL_PROBE(unpack_read_file_name, void, read_file_name, (), ())
CALL_PROBE(unpack_next_write_buffer, unsigned char*, next_write_buffer, (uint32_t* a), (a))
CALL_PROBE(unpack_finish_file_writers, void, finish_file_writers, (), ())
CALL_PROBE(unpack_make_target_dir, bool, make_target_dir, (bool a), (a))

// payload/unpack_dir.cc: the unpack folder made and opened in one call.
CALL_PROBE(unpack_dir_create_private_dir, fs_entry, fs_create_private_dir,
           (fs_entry a, const wchar_t* b, bool c, uint32_t* d), (a, b, c, d))

// payload/stream.cc: the decoder itself.
CALL_PROBE(stream_ZSTD_decompressStream, size_t, ZSTD_decompressStream,
           (ZSTD_DCtx* a, ZSTD_outBuffer* b, ZSTD_inBuffer* c), (a, b, c))
CALL_PROBE(stream_ZSTD_createDCtx, ZSTD_DCtx*, ZSTD_createDCtx, (), ())
CALL_PROBE(stream_malloc, void*, malloc, (size_t a), (a))

// launch/launch.cc: starting the child and waiting for it.
IMPORT_PROBE(launch_CreateProcessW, BOOL, CreateProcessW,
             (LPCWSTR a, LPWSTR b, LPSECURITY_ATTRIBUTES c, LPSECURITY_ATTRIBUTES d, BOOL e,
              DWORD f, LPVOID g, LPCWSTR h, LPSTARTUPINFOW i, LPPROCESS_INFORMATION j),
             (a, b, c, d, e, f, g, h, i, j))
IMPORT_PROBE(launch_WaitForSingleObject, DWORD, WaitForSingleObject, (HANDLE a, DWORD b), (a, b))
IMPORT_PROBE(launch_CreateJobObjectW, HANDLE, CreateJobObjectW, (LPSECURITY_ATTRIBUTES a, LPCWSTR b),
             (a, b))
IMPORT_PROBE(launch_SetInformationJobObject, BOOL, SetInformationJobObject,
             (HANDLE a, JOBOBJECTINFOCLASS b, LPVOID c, DWORD d), (a, b, c, d))
IMPORT_PROBE(launch_AssignProcessToJobObject, BOOL, AssignProcessToJobObject, (HANDLE a, HANDLE b),
             (a, b))
IMPORT_PROBE(launch_ResumeThread, DWORD, ResumeThread, (HANDLE a), (a))
CALL_PROBE(launch_own_exe_path, const wchar_t*, own_exe_path, (bool a), (a))

// cleanup/cleanup.cc: deleting the folder.
CALL_PROBE(cleanup_remove_dir_of_identity, Removal, remove_dir_of_identity,
           (const wchar_t* a, const FsIdentity& b), (a, b))
IMPORT_PROBE(cleanup_WaitForSingleObject, DWORD, WaitForSingleObject, (HANDLE a, DWORD b),
             (a, b))

// launch/library_entry.cc: loading the application.
CALL_PROBE(entry_hold_checked_target_dir, void, hold_checked_target_dir, (), ())
IMPORT_PROBE(entry_AddDllDirectory, DLL_DIRECTORY_COOKIE, AddDllDirectory, (PCWSTR a), (a))
IMPORT_PROBE(entry_LoadLibraryExW, HMODULE, LoadLibraryExW, (LPCWSTR a, HANDLE b, DWORD c),
             (a, b, c))

// paths/own_path.cc and paths/expand_spec.cc: path look-ups.
IMPORT_PROBE(own_path_CreateFileW, HANDLE, CreateFileW,
             (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g),
             (a, b, c, d, e, f, g))
IMPORT_PROBE(own_path_GetShortPathNameW, DWORD, GetShortPathNameW, (LPCWSTR a, LPWSTR b, DWORD c),
             (a, b, c))
CALL_PROBE(spec_shell_folder_path, bool, shell_folder_path, (int a, wchar_t* b), (a, b))
IMPORT_PROBE(spec_GetTempPathW, DWORD, GetTempPathW, (DWORD a, LPWSTR b), (a, b))

// base/system_library.cc: system libraries loaded when first needed (the
// shell, the random generator's).
IMPORT_PROBE(library_LoadLibraryExW, HMODULE, LoadLibraryExW, (LPCWSTR a, HANDLE b, DWORD c),
             (a, b, c))

// paths/own_image.cc: the suspended child's image checked against the held
// file.
IMPORT_PROBE(own_image_QueryFullProcessImageNameW, BOOL, QueryFullProcessImageNameW,
             (HANDLE a, DWORD b, LPWSTR c, PDWORD d), (a, b, c, d))
IMPORT_PROBE(own_image_ReadProcessMemory, BOOL, ReadProcessMemory,
             (HANDLE a, LPCVOID b, LPVOID c, SIZE_T d, SIZE_T* e), (a, b, c, d, e))

// payload/attached_data.cc: the parent's reads of its own file.
IMPORT_PROBE(attached_ReadFile, BOOL, ReadFile,
             (HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))
