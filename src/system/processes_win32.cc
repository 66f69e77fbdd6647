/*
 * Answers each question about processes and the clock with direct Win32 calls and keeps no state
 * between them.
 */
#include "system/processes.h"

#include "win32.h"

bool process_id_ran_at(uint32_t process_id, uint64_t moment) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
  // ERROR_INVALID_PARAMETER means no process has this id; another failure, such as denied access,
  // counts as having run.
  if (process == NULL) return GetLastError() != ERROR_INVALID_PARAMETER;
  FILETIME created, exited, kernel, user;
  // An ended process can still be opened while handles to it remain, so the zero-timeout wait
  // rules it out first.
  bool ran = WaitForSingleObject(process, 0) != WAIT_OBJECT_0 &&
             (!GetProcessTimes(process, &created, &exited, &kernel, &user) ||
              (((uint64_t)created.dwHighDateTime << 32) | created.dwLowDateTime) <= moment);
  CloseHandle(process);
  return ran;
}

bool process_handle_has_ended(void* process) {
  return WaitForSingleObject(static_cast<HANDLE>(process), 0) == WAIT_OBJECT_0;
}

uint64_t system_time_100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

uint64_t tick_count_ms() { return GetTickCount64(); }

void pause_ms(uint32_t ms) { Sleep(ms); }
