// The benchmark application: the packed main library. It takes the time at
// the first line of run_code, reads its own and its starter's peak memory
// while it runs, reports both through the stamp file and returns at once.
#include "bench_common.h"

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
  uint64_t entry = now_100ns();
  (void)argc;
  (void)argv;
  Stamps stamps;
  stamps.add("entry", entry);
  // Set by runner and by floor_parent, for the trivial pair's child start.
  stamps.add_from_environment("wmain", L"BENCH_RUNNER_WMAIN");
  stamps.add_from_environment("create_process", L"BENCH_CREATE_PROCESS");
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    stamps.add("created", ((uint64_t)created.dwHighDateTime << 32) | created.dwLowDateTime);
  stamps.add("child_peak", peak_working_set(GetCurrentProcess()));
  // The starter (the launcher's parent, a peer's stub, the trivial parent)
  // is still waiting for us: its peak so far covers all of its unpacking.
  DWORD parent = parent_process_id();
  stamps.add("parent_pid", parent);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent);
  if (process != NULL) {
    stamps.add("parent_peak", peak_working_set(process));
    CloseHandle(process);
  }
  stamps.add("dll_path", std::wstring(dll_path != NULL ? dll_path : L""));
  // The return stamp is the last thing before returning; writing it out
  // (one small append) is left to the cleanup interval.
  stamps.add("return", now_100ns());
  stamps.flush();
  return 0;
}
