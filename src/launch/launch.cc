#include "launch/launch.h"

#include <stdlib.h>

#include "base/bounded_string.h"
#include "base/env.h"
#include "base/fail.h"
#include "paths/own_image.h"
#include "paths/own_path.h"
#include "state/launcher_state.h"
#include "system/owner.h"
#include "win32.h"

wchar_t child_command_line[command_line_capacity];

static wchar_t launcher_dir[own_path_capacity];

// Characters the runtime's split treats specially outside quotes: blanks and
// quotes end or change an argument, and `*` or `?` would be expanded a second
// time by the child's runtime. An empty argument needs quotes to survive.
static bool needs_quotes(const wchar_t* argument) {
  return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"*?") != NULL;
}

// Length of the text in child_command_line, so that each bounded append
// checks against the room left instead of measuring the whole line again.
static size_t line_length;

static void append_char(wchar_t character) {
  append_wide_char_bounded(child_command_line + line_length, character,
                           command_line_capacity - line_length);
  ++line_length;
}

static void append_backslashes(size_t count) {
  for (size_t i = 0; i < count; ++i) append_char(L'\\');
}

static void append_argument_at_end(const wchar_t* argument) {
  if (!needs_quotes(argument)) {
    append_wide_bounded(child_command_line + line_length, argument,
                        command_line_capacity - line_length);
    line_length += wcslen(argument);
    return;
  }
  append_char(L'"');
  // Backslashes are literal unless a quote follows them, where the split
  // halves them: those before a quote (the argument's own or the closing
  // one) are doubled, and a literal quote gets one more.
  size_t backslashes = 0;
  for (const wchar_t* p = argument;; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    if (*p == L'\0') {
      append_backslashes(2 * backslashes);
      break;
    }
    if (*p == L'"') {
      append_backslashes(2 * backslashes + 1);
    } else {
      append_backslashes(backslashes);
    }
    append_char(*p);
    backslashes = 0;
  }
  append_char(L'"');
}

void append_argument(const wchar_t* argument) {
  line_length = wcslen(child_command_line);
  append_argument_at_end(argument);
}

void build_command_line(int count, wchar_t* const* args) {
  child_command_line[0] = L'\0';
  line_length = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) append_char(L' ');
    append_argument_at_end(args[i]);
  }
}

static void set_launcher_dir_variable() {
  copy_wide_bounded(launcher_dir, own_exe_path(false), own_path_capacity);
  wchar_t* last_backslash = wcsrchr(launcher_dir, L'\\');
  if (last_backslash != NULL) *last_backslash = L'\0';
  env_set("VELDOR_ONEFILE_DIRECTORY", launcher_dir);
}

// Ties the child to this process: the job ends it when the last handle to
// the job goes, which is when this process ends, however it ends (killed
// from Task Manager, say). Processes the application starts break away
// silently and are not tied to it. A job that cannot be had (this process
// may run in one that forbids it) leaves the child untied, as before.
static void tie_to_this_process(HANDLE child) {
  static HANDLE job = NULL;
  if (job == NULL) {
    job = CreateJobObjectW(NULL, NULL);
    if (job == NULL) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      CloseHandle(job);
      job = NULL;
      return;
    }
  }
  AssignProcessToJobObject(job, child);
}

static uint32_t exit_code_of(HANDLE process) {
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) return 1;
  return exit_code;
}

void* start_child(int argc, wchar_t** argv) {
  if (argc < 1) abort();
  set_launcher_dir_variable();
  env_set("VELDOR_ORIGINAL_ARGV0", argv[0]);
  // The held file itself, by a path none of whose folders can be renamed
  // while it is held; only a parent holds it.
  const wchar_t* module_path = own_image_start_path();
  if (module_path[0] == L'\0') abort();

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

  // The child runs this same file, so its first argument is the module path;
  // the caller's vector is left as it was.
  wchar_t* original_first = argv[0];
  argv[0] = const_cast<wchar_t*>(module_path);
  build_command_line(argc, argv);
  argv[0] = original_first;

  // Suspended until it is known to run the held file and is in the job, so
  // that neither another program nor an untied child ever runs.
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(module_path, child_command_line, NULL, NULL, TRUE,
                      NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, NULL, NULL, &startup, &process))
    fail_os_error(Failure::launch_child, GetLastError());
  child_launched = true;
  if (!process_runs_own_image(process.hProcess)) {
    TerminateProcess(process.hProcess, 1);
    fail(Failure::executable_replaced);
  }
  // Elevated, the file stays held until this process ends: the application
  // may start this executable again by its path (a nested start), and the
  // user must not be able to put another program there meanwhile. Not
  // elevated, the user could do as much anyway, and a self-updating
  // program must be able to rename its running executable.
  if (!token_is_elevated()) release_own_image();
  tie_to_this_process(process.hProcess);
  if (ResumeThread(process.hThread) == (DWORD)-1) {
    uint32_t error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    fail_os_error(Failure::launch_child, error);
  }
  CloseHandle(process.hThread);

  // The wait uses a handle of its own: a console event's cleanup may take,
  // end and close the shared one meanwhile.
  HANDLE waited = NULL;
  if (!DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &waited, 0,
                       FALSE, DUPLICATE_SAME_ACCESS))
    abort();
  child_process.store(process.hProcess);
  return waited;
}

uint32_t wait_for_child(void* waited) {
  WaitForSingleObject(waited, INFINITE);

  uint32_t exit_code;
  HANDLE shared = child_process.exchange(NULL);
  if (shared != NULL) {
    exit_code = exit_code_of(shared);
    CloseHandle(shared);
  } else {
    // A console event took the shared handle; the child's own exit code
    // (0xC000013A if it had to be terminated) is still readable here.
    exit_code = exit_code_of(waited);
  }
  CloseHandle(waited);
  return exit_code;
}
