// State shared by the launcher's phases and by the console control handler,
// which runs on a thread of its own.
#ifndef VELDOR_DRIVER_LAUNCHER_STATE_H
#define VELDOR_DRIVER_LAUNCHER_STATE_H

#include <stddef.h>
#include <wchar.h>

#include <atomic>

#include "system/file_system.h"

// Capacity of paths the launcher builds, terminator included.
const size_t path_capacity = 4096;

// The absolute unpack directory. Final before the console control handler
// is registered, read-only afterwards.
extern wchar_t target_dir[path_capacity];

// target_dir held open while this process uses it (payload/unpack_dir.h):
// set by the parent right after creating it and by the child before loading
// from it; taken out with an exchange by whoever lets it go.
extern std::atomic<fs_dir> target_dir_handle;

// Set once, right before the first record is read; cleanup deletes
// target_dir only when it is set.
extern std::atomic<bool> cleanup_armed;

// The wide argument vector that the runtime's start-up code built (with
// wildcards expanded) and passed to wmain; {PROGRAM} reads its first element.
extern int launcher_argc;
extern wchar_t** launcher_argv;

#endif  // VELDOR_DRIVER_LAUNCHER_STATE_H
