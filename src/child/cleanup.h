// Ending the child and removing target_dir, at the end of a run and on
// console events (which Windows delivers on a thread of its own).
#ifndef VELDOR_CHILD_CLEANUP_H
#define VELDOR_CHILD_CLEANUP_H

#include <atomic>

#include "win32.h"

// The running child's process handle, or null. Whoever waits on, ends or
// closes it first takes it out with an exchange, so no thread uses a handle
// another thread has closed.
extern std::atomic<HANDLE> child_process;

// Waits up to 5000 ms for a running child, terminates it if needed, then
// removes target_dir when cleanup is armed.
void cleanup();

// Deletes target_dir, retrying while it still exists.
void remove_target_dir();

BOOL WINAPI console_ctrl_handler(DWORD ctrl_type);

#endif  // VELDOR_CHILD_CLEANUP_H
