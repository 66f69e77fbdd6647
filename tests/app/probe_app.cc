// The application packed for the end-to-end tests. It reports what it
// received; PROBE_ACTION makes it end in a chosen way.
#include <stdlib.h>

#include <string>

#include "report.h"
#include "tree_hash.h"

extern "C" __declspec(dllimport) const wchar_t* probe_dep_origin();

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

void report_env(const char* key, const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  report_line(key, n > 0 && n < 32768 ? value : NULL);
}

// The bundled data file, found relative to the library itself.
std::wstring read_bundled_data(const wchar_t* dll_path) {
  std::wstring path = dll_path;
  path = path.substr(0, path.rfind(L'\\')) + L"\\data\\sub\\info.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return L"missing";
  char bytes[256];
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes - 1, &got, NULL);
  CloseHandle(file);
  return std::wstring(bytes, bytes + got);
}

int start_and_wait(const std::wstring& command_line, bool wait) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring writable = command_line;
  if (!CreateProcessW(NULL, &writable[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup,
                      &process))
    return -1;
  DWORD code = 0;
  if (wait) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

HANDLE interrupted = NULL;

BOOL WINAPI note_interrupt(DWORD) {
  SetEvent(interrupted);
  return TRUE;
}

// Deep enough to exhaust any stack; the volatile array keeps each frame.
int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = (char)depth;
  return recurse(depth + 1) + frame[0];
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv,
                                              const wchar_t* dll_path) {
  std::wstring tag = env(L"PROBE_TAG");
  std::wstring action = env(L"PROBE_ACTION");
  report_line("tag", tag.c_str());
  report_arguments(argc, argv);
  report_line("dll_path", dll_path);
  wchar_t module[32768];
  GetModuleFileNameW(NULL, module, 32768);
  report_line("module", module);
  report_env("VELDOR_ONEFILE_PARENT", L"VELDOR_ONEFILE_PARENT");
  report_env("VELDOR_ONEFILE_TIME_US", L"VELDOR_ONEFILE_TIME_US");
  report_env("VELDOR_ONEFILE_RANDOM", L"VELDOR_ONEFILE_RANDOM");
  report_env("VELDOR_ONEFILE_START", L"VELDOR_ONEFILE_START");
  report_env("VELDOR_ONEFILE_DIRECTORY", L"VELDOR_ONEFILE_DIRECTORY");
  report_env("VELDOR_ORIGINAL_ARGV0", L"VELDOR_ORIGINAL_ARGV0");
  report_line("dep", probe_dep_origin());
  report_line("data", read_bundled_data(dll_path).c_str());
  wchar_t pid[16];
  swprintf(pid, 16, L"%lu", GetCurrentProcessId());
  report_line("pid", pid);

  if (action.rfind(L"exit:", 0) == 0) return (int)wcstoul(action.c_str() + 5, NULL, 0);
  if (action == L"crash") {
    *(volatile int*)nullptr = 1;
  }
  if (action == L"stack_overflow") return recurse(0);
  if (action == L"hash") {
    std::wstring dir = std::wstring(dll_path).substr(0, std::wstring(dll_path).rfind(L'\\'));
    std::string hash = tree_hash(std::filesystem::path(dir));
    report_line("tree_hash", std::wstring(hash.begin(), hash.end()).c_str());
    return 0;
  }
  if (action.rfind(L"sleep:", 0) == 0) {
    // Announced on its own line so a test knows the application is running.
    report_line("sleeping", L"");
    Sleep(wcstoul(action.c_str() + 6, NULL, 0));
    return 0;
  }
  if (action.rfind(L"ctrl_c:", 0) == 0) {
    // "ctrl_c:CODE:DELAY": goes on after Ctrl-C, as a shell or a server that
    // shuts down slowly does, and ends DELAY ms later with CODE; 99 when no
    // Ctrl-C comes within a minute.
    wchar_t* rest = NULL;
    int code = (int)wcstoul(action.c_str() + 7, &rest, 0);
    DWORD delay = wcstoul(rest + 1, NULL, 0);
    interrupted = CreateEventW(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(note_interrupt, TRUE);
    report_line("sleeping", L"");
    if (WaitForSingleObject(interrupted, 60000) != WAIT_OBJECT_0) return 99;
    Sleep(delay);
    return code;
  }
  if (action.rfind(L"load:", 0) == 0) {
    // A library loaded by bare name, as plug-ins are.
    HMODULE plug = LoadLibraryW(action.c_str() + 5);
    FARPROC origin = plug != NULL ? GetProcAddress(plug, "probe_dep_origin") : NULL;
    report_line("loaded", origin != NULL ? reinterpret_cast<const wchar_t* (*)()>(
                                               reinterpret_cast<void*>(origin))()
                                         : L"nothing");
    return 0;
  }
  if (action.rfind(L"nested_after:", 0) == 0) {
    // Waits, then starts its executable again as "nested" does, by the
    // module path it was given.
    Sleep((DWORD)wcstoul(action.c_str() + 13, NULL, 10));
    action = L"nested";
  }
  if (action == L"nested") {
    // Starts the same executable again from inside the application.
    SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
    SetEnvironmentVariableW(L"PROBE_TAG", L"nested");
    return start_and_wait(L"\"" + std::wstring(module) + L"\" inner", true);
  }
  if (action == L"hold") {
    // Another process keeps a file of the unpack directory open after the
    // application has ended.
    start_and_wait(env(L"PROBE_HOLDER") + L" \"" + dll_path + L"\"", false);
    // Until the holder has the file: then nobody may open it to delete it.
    std::wstring held = std::wstring(dll_path).substr(0, std::wstring(dll_path).rfind(L'\\')) +
                        L"\\data\\sub\\info.txt";
    for (int i = 0; i < 200; ++i) {
      HANDLE deleter = CreateFileW(held.c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                   OPEN_EXISTING, 0, NULL);
      if (deleter == INVALID_HANDLE_VALUE) break;
      CloseHandle(deleter);
      Sleep(50);
    }
    return 7;
  }
  return 0;
}
