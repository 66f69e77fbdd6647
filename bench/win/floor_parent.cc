// Floor (c): a trivial parent that starts a trivial child (argv[1]) with its
// standard handles, waits for it and passes its exit code through.
#include "bench_common.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], &line[0], NULL, NULL, TRUE, NORMAL_PRIORITY_CLASS, NULL, NULL,
                      &startup, &process))
    return 101;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return (int)code;
}
