// The shell function the launcher uses, with shell32 loaded on first use
// instead of at start: loading it brings in much of the windowing system,
// which would cost every start milliseconds and megabytes. Only a walk
// above an unpack directory that cannot be made (its home directory ends
// the walk) needs it.
#ifndef VELDOR_BASE_SHELL_H
#define VELDOR_BASE_SHELL_H

#include "win32.h"

// SHGetFolderPathW for the current user; false when the folder is unknown
// or the shell cannot be loaded.
bool shell_folder_path(int folder_id, wchar_t folder[MAX_PATH]);

#endif  // VELDOR_BASE_SHELL_H
