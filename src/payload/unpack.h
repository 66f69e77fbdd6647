// Writing the payload's records below target_dir.
#ifndef VELDOR_PAYLOAD_UNPACK_H
#define VELDOR_PAYLOAD_UNPACK_H

#include <wchar.h>

#include "state/launcher_state.h"

// Parent role, before the first record: makes target_dir, checks and holds
// it (payload/unpack_dir.h). One that exists ends the run; any other
// failure is reported by the first file's open.
void make_unpack_dir();

// Parent: writes every record, creating directories as needed, and
// returns after the end record, with every file written and closed (by the
// file writers, if started: payload/file_writers.h). Sets main_library_path.
void unpack_files();

// Child: reads only the first record's name and sets main_library_path; an
// empty payload leaves it empty.
void read_main_library_name();

// From now on every file unpack_files writes is noted for the kept
// folder's seal (payload/seal.h).
void note_files_for_seal();

// Frees the list of directories known to exist, which only unpacking
// needs: the parent then waits for the child, perhaps for hours.
void release_known_dirs();

// True when `dir` is known to exist afterwards.
bool ensure_dir(const wchar_t* dir);

// Creates the directory holding `path` and every missing one above it.
void ensure_parent_dirs(const wchar_t* path);

#endif  // VELDOR_PAYLOAD_UNPACK_H
