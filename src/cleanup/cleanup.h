// Ending the child and removing target_dir, at the end of a run, on console
// events (which Windows delivers on a thread of its own) and when the
// parent fails after making its folder.
#ifndef VELDOR_CLEANUP_CLEANUP_H
#define VELDOR_CLEANUP_CLEANUP_H

#include "win32.h"

// Waits up to `grace_ms` for a running child, then terminates it with the
// exit code of a process ended by Ctrl-C (0xC000013A).
void end_child(DWORD grace_ms);

// When cleanup is armed: stops a running unpack (payload/unpack.h), then
// removes target_dir.
void cleanup();

// Deletes the folder this parent made, with everything in it, and nothing
// else: target_dir is opened again without following links and walked only
// when it is the folder of the recorded identity (deletion/remove_tree.h).
// While something in it cannot go (a file held open elsewhere) it tries
// again, up to 20 times, 100 ms apart. Then the folders this run made above
// it go too, while empty (payload/unpack_dir.h). A child or a parent that
// made no folder removes nothing.
void remove_target_dir();

// Has every failure report of this process remove the folder it made
// before the process ends, keeping the report's message and status.
void remove_target_dir_on_failure();

// Ctrl-C and Ctrl-Break: before the child exists, removes what is there and
// lets the launcher end; afterwards leaves them to the application (TRUE).
// Close, logoff and shutdown: stops a running sweep without waiting for it,
// ends the child within 2 s and removes target_dir. Returns FALSE except
// for the application's events.
BOOL WINAPI console_ctrl_handler(DWORD ctrl_type);

#endif  // VELDOR_CLEANUP_CLEANUP_H
