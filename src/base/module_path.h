// The executable's path as the system reports the module, read once: the
// one place it is read, for the paths it is part of (paths/own_path.h) and
// for the failure reports' window title (base/fail.cc), which sit in this
// bottom layer.
#ifndef VELDOR_BASE_MODULE_PATH_H
#define VELDOR_BASE_MODULE_PATH_H

#include <stddef.h>
#include <wchar.h>

// Capacity of the own path, terminator included: one more than
// path_capacity (state/launcher_state.h), because this holds a path the
// system reports, which may be as long as 4096 characters, while
// path_capacity bounds the paths the launcher builds itself, a file's path
// below target_dir at most 4095. Nothing built from the own path relies on
// it being shorter; every copy checks its bounds.
const size_t own_path_capacity = 4097;

// A process-wide copy, filled at the first request that the system
// answers; empty while it cannot.
const wchar_t* own_module_path();

#endif  // VELDOR_BASE_MODULE_PATH_H
