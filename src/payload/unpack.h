// Writing the payload's records below target_dir.
#ifndef VELDOR_PAYLOAD_UNPACK_H
#define VELDOR_PAYLOAD_UNPACK_H

#include <wchar.h>

#include "state/launcher_state.h"

// Parent role, before the first record: from here until end_unpacking
// this thread is unpacking (stop_unpacking). Makes target_dir, checks and
// holds it (payload/unpack_dir.h), with `to_keep` so that it can be renamed
// into place as the kept folder. One that exists ends the run; any other
// failure is reported by the first file's open.
void make_unpack_dir(bool to_keep);

// Parent: writes every record, each file and folder made relative to the
// held folder it goes in, never by a path, and returns after the end
// record, with every file written and closed (by the file writers, if
// started: payload/file_writers.h). Sets main_library_path.
void unpack_files();

// The parent is done making things in target_dir (files, seal, rename into
// place). Waits for the process to end instead when a stop was asked.
void end_unpacking();

// From another thread (a console event's): stops the unpacking for good,
// waiting while it closes what it has open in target_dir; at once when
// nothing is unpacking. Afterwards the folder may be let go of and
// removed: the unpacking thread makes nothing more.
void stop_unpacking();

// On the unpacking thread, after a failure: closes every file and folder
// it has open in target_dir (the file writers ended) and stops unpacking.
void abandon_unpacking();

// Child: reads only the first record's name and sets main_library_path; an
// empty payload leaves it empty.
void read_main_library_name();

// From now on every file unpack_files writes is noted for the kept
// folder's seal (payload/seal.h).
void note_files_for_seal();

#endif  // VELDOR_PAYLOAD_UNPACK_H
