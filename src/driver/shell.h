// The two shell functions the launcher uses, with shell32 loaded on first
// use instead of at start: loading it brings in much of the windowing
// system, which costs every process milliseconds and megabytes that most
// runs never need.
#ifndef VELDOR_DRIVER_SHELL_H
#define VELDOR_DRIVER_SHELL_H

#include "win32.h"

#include <shellapi.h>

// SHFileOperationW; a shell that cannot be loaded reports a failure
// (non-zero) without doing anything.
int shell_file_operation(SHFILEOPSTRUCTW* request);

// SHGetFolderPathW for the current user; false when the folder is unknown
// or the shell cannot be loaded.
bool shell_folder_path(int folder_id, wchar_t folder[MAX_PATH]);

// Loads shell32 now, at a moment when nothing waits for it.
void preload_shell();

#endif  // VELDOR_DRIVER_SHELL_H
