#include "child/cleanup.h"

#include "child/remove_tree.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"

// Windows ends a process about 5 s after a close, logoff or shutdown event;
// the rest of that time is the folder's.
static const DWORD close_grace_ms = 2000;
// What a process ended by Ctrl-C reports on Windows.
static const DWORD interrupted_exit_code = 0xC000013A;
static const int delete_retries = 20;
static const DWORD retry_pause_ms = 100;

void end_child(DWORD grace_ms) {
  // Taking the handle out makes this thread its only user from here on.
  HANDLE child = child_process.exchange(NULL);
  if (child == NULL) return;
  if (WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) {
    TerminateProcess(child, interrupted_exit_code);
  }
  CloseHandle(child);
}

void cleanup() {
  if (!cleanup_armed) return;
  remove_target_dir();
}

static bool target_dir_exists() {
  DWORD attributes = GetFileAttributesW(target_dir);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The main thread and a console event's thread may both walk; one walk at a
// time (it keeps its place in static buffers), and the second finds the
// directory gone.
static SRWLOCK removing = SRWLOCK_INIT;

bool remove_tree_alone(const wchar_t* path) {
  AcquireSRWLockExclusive(&removing);
  bool removed = remove_tree(path);
  ReleaseSRWLockExclusive(&removing);
  return removed;
}

void remove_target_dir() {
  AcquireSRWLockExclusive(&removing);
  // Held, the directory itself could not be removed.
  release_target_dir();
  // A file still held open elsewhere may be let go of soon; give it a
  // little time, then leave the directory. A target that is not (or no
  // longer) a directory is not asked for again.
  bool removed = remove_tree(target_dir);
  for (int retry = 0; retry < delete_retries && !removed && target_dir_exists(); ++retry) {
    Sleep(retry_pause_ms);
    removed = remove_tree(target_dir);
  }
  ReleaseSRWLockExclusive(&removing);
}

BOOL WINAPI console_ctrl_handler(DWORD ctrl_type) {
  switch (ctrl_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The child shares the console and has the same event: whether it
      // ends is the application's choice (a shell or a server may go on, or
      // shut down slowly). The launcher waits for it as for any end.
      if (child_launched) return TRUE;
      cleanup();
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The launcher ends after this in any case; the folder must go first.
      end_child(close_grace_ms);
      cleanup();
      break;
    default:
      break;
  }
  // The default handler then ends the launcher.
  return FALSE;
}
