// Running Windows programs from tests: an exact raw command line, standard
// output and error captured through pipes, the full 32-bit exit code.
#ifndef VELDOR_TESTS_WIN_CHILD_PROCESS_H
#define VELDOR_TESTS_WIN_CHILD_PROCESS_H

#include <stdint.h>

#include <string>

#include "win32.h"

// Standard output and error as the pipes carry them: the runtime's text-mode
// streams write each line feed as CR LF.
struct ProcessResult {
  uint32_t process_id;
  uint32_t exit_code;
  std::string out;
  std::string err;
};

// Starts `application` with `command_line` as it stands (no quoting added)
// and waits for it, in `directory` (empty: this process's current one),
// with `token` (a primary token; NULL: this process's own). Standard input
// is the null device.
ProcessResult run_process(const std::wstring& application,
                          const std::wstring& command_line,
                          const std::wstring& directory = L"", HANDLE token = NULL);

// The start-up information that gives a program these standard handles.
inline STARTUPINFOW startup_with_handles(HANDLE input, HANDLE output, HANDLE error) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  return startup;
}

// Waits for a process CreateProcessW started to end, closes its process and
// thread handles, and returns its exit code.
DWORD wait_and_close(PROCESS_INFORMATION& process);

// This test program's own path.
std::wstring own_program_path();

// Runs a case registered with CHILD_CASE in a fresh copy of this program, so
// that a test can watch a piece of code end the process.
ProcessResult run_child_case(const std::string& name, const std::string& argument = "");

typedef int (*ChildCaseFunction)(const std::string& argument);
bool register_child_case(const char* name, ChildCaseFunction function);

#define CHILD_CASE(name)                                                    \
  static int child_case_##name(const std::string& argument);                \
  static const bool child_case_registered_##name =                          \
      register_child_case(#name, child_case_##name);                        \
  static int child_case_##name(const std::string& argument)

// Exit status of msvcrt's abort().
const uint32_t abort_exit_code = 3;

#endif  // VELDOR_TESTS_WIN_CHILD_PROCESS_H
