/*
 * Runs other programs for the tests and collects their output, exit code and process id.
 * run_child_case starts this same executable again with --child-case and a name. In that new
 * process run_registered_child_case looks the name up in the map that register_child_case filled
 * during static initialisation, and calls the function found. A program that cannot be started
 * surfaces as an exception, not as a ProcessResult.
 */
#include "child_process.h"

#include <map>
#include <stdexcept>
#include <thread>

#include "win32.h"

namespace {

// Built on first use, because registrations run from static initialisers in other source files,
// whose order is not fixed.
std::map<std::string, ChildCaseFunction>& child_cases() {
  static std::map<std::string, ChildCaseFunction> cases;
  return cases;
}

// Returns only once every write end of the pipe is closed, copies inherited by a grandchild
// included; ReadFile then fails and ends the loop.
std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, NULL) && got > 0)
    text.append(buffer, got);
  return text;
}

std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

bool register_child_case(const char* name, ChildCaseFunction function) {
  child_cases()[name] = function;
  return true;
}

// Called from main before GoogleTest sees the arguments. Any status a case
// returns, negative ones included, is its exit code.
bool run_registered_child_case(int argc, char** argv, int* status) {
  if (argc < 3 || std::string(argv[1]) != "--child-case") return false;
  // An unknown name gives status 99 and still counts as handled. A case started without an
  // argument gets an empty string.
  auto found = child_cases().find(argv[2]);
  *status = found == child_cases().end() ? 99 : found->second(argc > 3 ? argv[3] : "");
  return true;
}

std::wstring own_program_path() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(NULL, path, 32768);
  return std::wstring(path, length);
}

DWORD wait_and_close(PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exit_code;
}

ProcessResult run_process(const std::wstring& application,
                          const std::wstring& command_line,
                          const std::wstring& directory, HANDLE token) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inheritable, 0) ||
      !CreatePipe(&err_read, &err_write, &inheritable, 0))
    throw std::runtime_error("CreatePipe failed");
  // The read ends stay with this process; the child inherits just the ends it writes to.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, NULL);

  STARTUPINFOW startup = startup_with_handles(null_input, out_write, err_write);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line buffer, so it gets a copy.
  std::wstring writable = command_line;
  const wchar_t* start_in = directory.empty() ? NULL : directory.c_str();
  BOOL started = token == NULL
                     ? CreateProcessW(application.c_str(), &writable[0], NULL, NULL, TRUE, 0,
                                      NULL, start_in, &startup, &process)
                     : CreateProcessAsUserW(token, application.c_str(), &writable[0], NULL, NULL,
                                            TRUE, 0, NULL, start_in, &startup, &process);
  // Taken before the CloseHandle calls, which could overwrite it.
  DWORD start_error = GetLastError();
  // The child holds its own copies. With a write end still open here, drain would never see the
  // output end.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("CreateProcessW failed with " + std::to_string(start_error));
  }
  CloseHandle(process.hThread);

  ProcessResult result;
  result.process_id = process.dwProcessId;
  // Both pipes are read at once so a child that fills one cannot block.
  std::thread err_reader([&] { result.err = drain(err_read); });
  result.out = drain(out_read);
  err_reader.join();
  // A child can close its output before it ends; its exit code would then read as STILL_ACTIVE
  // (259).
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  result.exit_code = exit_code;
  CloseHandle(process.hProcess);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

ProcessResult run_child_case(const std::string& name, const std::string& argument) {
  std::wstring self = own_program_path();
  std::wstring command_line = L"\"" + self + L"\" --child-case " + widen(name);
  // Quoted so that blanks do not split it; the name goes in unquoted and must have none.
  if (!argument.empty()) command_line += L" \"" + widen(argument) + L"\"";
  return run_process(self, command_line);
}
