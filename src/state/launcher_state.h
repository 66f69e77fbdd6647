// The state the launcher's subsystems share, all of it in this one header:
// each item says who writes it and when. Everything else a subsystem keeps
// is private to its file. The console control handler runs on a thread of
// its own and reads the atomics.
#ifndef VELDOR_STATE_LAUNCHER_STATE_H
#define VELDOR_STATE_LAUNCHER_STATE_H

#include <stddef.h>
#include <wchar.h>

#include <atomic>

#include "system/file_system.h"

// Capacity of the paths the launcher builds (target_dir, each unpacked
// file's path), terminator included: paths of up to 4095 characters.
const size_t path_capacity = 4096;

// Which of its two roles this process plays: the parent unpacks, starts the
// child and cleans up; the child, started by a parent copy of the same
// file, loads the application from the parent's folder.
enum class Role { parent, child };

// Written by wmain (driver) before anything else: the wide argument vector
// the runtime's start-up code built, wildcards expanded. {PROGRAM} in a path
// spec (paths) reads its first element.
extern int launcher_argc;
extern wchar_t** launcher_argv;

// The absolute unpack directory. Written by wmain (driver) through the path
// spec (paths) before the console control handler is registered; read-only
// afterwards, by the unpacker (payload), cleanup (cleanup) and the entry
// (launch).
extern wchar_t target_dir[path_capacity];

// The folder a program packed with --cache keeps between runs (absolute),
// empty for any other program. Written by wmain (driver) with target_dir;
// read by the kept-folder steps (kept) and the sweep (cleanup), which
// removes the same program's kept folders of other payloads.
extern wchar_t kept_dir[path_capacity];

// target_dir held open while this process uses it (payload/unpack_dir.h):
// set by the parent when it makes the folder and by the child before
// loading from it; taken out with an exchange by whoever lets it go (the
// parent's cleanup).
extern std::atomic<fs_entry> target_dir_handle;

// Whether the parent made target_dir (set when it makes it, payload), and
// the identity of what it made: written when the parent lets go of the
// folder it has held since (payload/unpack_dir.h), under cleanup's lock;
// read by cleanup (cleanup), on the main thread or a console event's, which
// deletes the folder of that identity and no other.
extern FsIdentity target_dir_identity;
extern std::atomic<bool> target_dir_made;

// Set once by wmain (driver), right before the first record is read; never
// cleared. Cleanup (cleanup) deletes target_dir only when it is set.
extern std::atomic<bool> cleanup_armed;

// Full path of the payload's first file, the application's main library.
// Written once by the unpacker (payload) when it reads the first record;
// read by wmain (driver) and the library entry (launch).
extern wchar_t main_library_path[path_capacity];

// The running child's process handle (a HANDLE, spelled as what it is so
// that this header needs no Windows header), or null. Written by start_child
// (launch) when the child exists; whoever waits on, ends or closes it first
// takes it out with an exchange (the wait, or cleanup on a console event),
// so no thread uses a handle another thread has closed.
extern std::atomic<void*> child_process;

// Set once by start_child (launch) when the child has been created, never
// cleared: from then on Ctrl-C and Ctrl-Break are the application's to
// handle, and the console control handler leaves them to it.
extern std::atomic<bool> child_launched;

#endif  // VELDOR_STATE_LAUNCHER_STATE_H
