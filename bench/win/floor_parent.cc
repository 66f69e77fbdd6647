// Floor (c): a trivial parent that starts a trivial child (the last
// argument) with its standard handles, waits for it and passes its exit code
// through. It puts its clock's time just before CreateProcessW in the
// child's environment (BENCH_CREATE_PROCESS), where the child's stamps take
// it, so that the child's own start can be told from the parent's.
//
// A mode before the child adds one thing the launcher's parent does and the
// trivial pair does not, to price it at the child's start:
//   job      created suspended, put in a kill-on-close job, then resumed
//   env      the launcher's variables set in the environment first
//   busy     while the child starts, a folder listed and entries opened
//            and queried, as the sweep of leftovers does
#include "bench_common.h"
#include "child_process.h"

#include <stdio.h>
#include <wchar.h>

namespace {

void set_launcher_variables(const wchar_t* child) {
  wchar_t id[32];
  swprintf(id, 32, L"%lu", GetCurrentProcessId());
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_DIRECTORY", module_dir(NULL).c_str());
  SetEnvironmentVariableW(L"VELDOR_ORIGINAL_ARGV0", child);
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_PARENT", id);
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_TIME_US", L"1734321600000000");
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_RANDOM", L"0123456789abcdef0123456789abcdef");
}

// What the sweep of leftovers asks of the system at most: a folder listed
// (the system folder, which has entries enough), and 32 of its entries (as
// many as the sweep examines) each opened on its own and its facts read.
void list_and_open_entries() {
  wchar_t system[MAX_PATH + 1];
  UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return;
  std::wstring folder = std::wstring(system) + L"\\";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, NULL, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  int opened = 0;
  do {
    HANDLE entry = CreateFileW((folder + found.cFileName).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (entry == INVALID_HANDLE_VALUE) continue;
    ++opened;
    BY_HANDLE_FILE_INFORMATION info;
    GetFileInformationByHandle(entry, &info);
    wchar_t name[MAX_PATH * 2];
    GetFinalPathNameByHandleW(entry, name, MAX_PATH * 2, 0);
    CloseHandle(entry);
  } while (opened < 32 && FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) return 100;
  const wchar_t* mode = argc == 3 ? argv[1] : L"";
  const wchar_t* child = argv[argc - 1];
  bool job_mode = wcscmp(mode, L"job") == 0;
  if (wcscmp(mode, L"env") == 0) set_launcher_variables(child);
  else if (!job_mode && wcscmp(mode, L"busy") != 0 && mode[0] != L'\0') return 100;
  std::wstring line = L"\"" + std::wstring(child) + L"\"";
  // Its own standard handles, as the launcher passes them on.
  STARTUPINFOW startup = startup_with_handles(GetStdHandle(STD_INPUT_HANDLE),
                                              GetStdHandle(STD_OUTPUT_HANDLE),
                                              GetStdHandle(STD_ERROR_HANDLE));
  PROCESS_INFORMATION process = {};
  wchar_t time_text[32];
  swprintf(time_text, 32, L"%llu", (unsigned long long)now_100ns());
  SetEnvironmentVariableW(L"BENCH_CREATE_PROCESS", time_text);
  DWORD flags = NORMAL_PRIORITY_CLASS | (job_mode ? CREATE_SUSPENDED : 0);
  if (!CreateProcessW(child, &line[0], NULL, NULL, TRUE, flags, NULL, NULL, &startup, &process))
    return 101;
  if (job_mode) {
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (job == NULL ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process.hProcess) ||
        ResumeThread(process.hThread) == (DWORD)-1) {
      TerminateProcess(process.hProcess, 1);
      return 103;
    }
  }
  CloseHandle(process.hThread);
  if (wcscmp(mode, L"busy") == 0) list_and_open_entries();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return (int)code;
}
