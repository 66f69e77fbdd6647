// Removing what earlier runs left in the temporary folder: every run that
// ended without its parent's cleanup (the parent killed or crashed, power
// lost, a damaged payload that failed half-way) leaves its unpack folder.
// A parent sweeps them while it waits for its child, so that it costs no
// time to start.
#ifndef VELDOR_CHILD_SWEEP_H
#define VELDOR_CHILD_SWEEP_H

#include <stdint.h>
#include <wchar.h>

// A folder younger than this may belong to a parent that has made it and
// not yet opened it, which takes it a few system calls; Wine reports a
// folder's last change as its creation, which only makes the wait longer.
const uint64_t sweep_margin_100ns = 10ull * 10000000;

// Whether `name` has the shape of an unpack folder's,
// "onefile_<process id>_<six digits>_<eleven base64url characters>"; its
// process id goes to `*process_id`.
bool is_unpack_dir_name(const wchar_t* name, uint32_t* process_id);

// Removes, from the folder that holds target_dir, the unpack folders that
// no launcher holds any more: directories, not links, named like one, owned
// by this token, that nobody else has open, whose process id runs no
// process and that were made more than the margin ago. Stops after 32
// folders or a second, and as soon as `child` (a process handle) ends,
// finishing the folder it is on. Never fails: what it cannot remove stays
// for a later start.
void sweep_leftovers(void* child);

#endif  // VELDOR_CHILD_SWEEP_H
