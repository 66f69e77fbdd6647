// The launcher's own executable path, plain (as the system reports the
// module) and resolved (a canonical name of the file, so that a child can
// recognise a parent running the very same file however it was started).
#ifndef VELDOR_PATHS_OWN_PATH_H
#define VELDOR_PATHS_OWN_PATH_H

#include <stddef.h>
#include <wchar.h>

#include "base/module_path.h"

// Plain: own_module_path(). Resolved: a process-wide cache of that path
// resolved, filled at the first request, of own_path_capacity.
const wchar_t* own_exe_path(bool resolve);

// Replaces the path by the final path of the file it names, without the
// long-path prefix and with its directory part in short form. A file that
// cannot be opened keeps its name apart from the shortening. Aborts when the
// path or its final form does not fit `capacity` (terminator included).
void resolve_final_path(wchar_t* path, size_t capacity);

// Replaces the directory part by its short form; the last component stays,
// an empty one included. Without a short form (a missing directory) the
// path is left as it is.
void shorten_dir_part(wchar_t* path, size_t capacity);

// Removes a "\\?\" prefix before a drive letter, and turns "\\?\UNC\" into
// "\\". Other prefixed forms (volume names) keep their prefix.
void strip_long_path_prefix(wchar_t* path);

#endif  // VELDOR_PATHS_OWN_PATH_H
