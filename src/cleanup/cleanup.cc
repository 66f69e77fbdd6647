#include "cleanup/cleanup.h"

#include "base/fail.h"
#include "cleanup/sweep.h"
#include "deletion/remove_tree.h"
#include "kept/kept_dir.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "system/retry.h"

// Windows ends a process about 5 s after a close, logoff or shutdown event;
// the rest of that time is the folder's.
static const DWORD close_grace_ms = 2000;
// What a process ended by Ctrl-C reports on Windows.
static const DWORD interrupted_exit_code = 0xC000013A;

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
  // Before the folder is let go of: afterwards the user may put a link at
  // its name.
  stop_unpacking();
  remove_retired_kept_dir(NULL);
  remove_target_dir();
}

// The main thread and a console event's thread may both remove the folder;
// one at a time, and the second finds it gone.
static SRWLOCK removing = SRWLOCK_INIT;

static bool target_dir_removed(void*) {
  return remove_dir_of_identity(target_dir, target_dir_identity) != Removal::left_behind;
}

void remove_target_dir() {
  AcquireSRWLockExclusive(&removing);
  if (target_dir_made) {
    // Held, the folder could not be opened for deleting.
    release_target_dir();
    // A file still held open elsewhere may be let go of soon; give it a
    // little time, then leave the folder. Another folder under the name is
    // not this run's: the user renamed ours away (a later start's sweep
    // takes it) and put that one in its place.
    retry_within(removal_retry, target_dir_removed, NULL);
  }
  let_go_of_base_levels();
  ReleaseSRWLockExclusive(&removing);
}

static void close_files_and_remove_target_dir() {
  abandon_unpacking();
  remove_target_dir();
}

void remove_target_dir_on_failure() { set_failure_cleanup(close_files_and_remove_target_dir); }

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
      // The launcher ends after this in any case; the folder must go first,
      // and leftovers of other runs can wait for a later start.
      stop_sweep();
      end_child(close_grace_ms);
      cleanup();
      break;
    default:
      break;
  }
  // The default handler then ends the launcher.
  return FALSE;
}
