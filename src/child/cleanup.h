// Ending the child and removing target_dir, at the end of a run and on
// console events (which Windows delivers on a thread of its own).
#ifndef VELDOR_CHILD_CLEANUP_H
#define VELDOR_CHILD_CLEANUP_H

#include <atomic>

#include "win32.h"

// Waits up to `grace_ms` for a running child, then terminates it with the
// exit code of a process ended by Ctrl-C (0xC000013A).
void end_child(DWORD grace_ms);

// Removes target_dir when cleanup is armed.
void cleanup();

// Deletes target_dir with everything in it (child/remove_tree.h), retrying
// up to 20 times, 100 ms apart, while it still exists.
void remove_target_dir();

// Ctrl-C and Ctrl-Break: before the child exists, removes what is there and
// lets the launcher end; afterwards leaves them to the application (TRUE).
// Close, logoff and shutdown: ends the child within 2 s and removes
// target_dir. Returns FALSE except for the application's events.
BOOL WINAPI console_ctrl_handler(DWORD ctrl_type);

// remove_tree, never at the same time as another thread's walk.
bool remove_tree_alone(const wchar_t* path);

#endif  // VELDOR_CHILD_CLEANUP_H
