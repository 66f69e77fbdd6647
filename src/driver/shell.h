// The two shell functions the launcher uses, with shell32 loaded on first
// use instead of at start: loading it brings in much of the windowing
// system, which would cost every start milliseconds and megabytes. The child
// never needs it; the parent loads it for the cleanup, after the
// application has run.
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

#endif  // VELDOR_DRIVER_SHELL_H
