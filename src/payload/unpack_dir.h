// Holding the unpack directory. %TEMP% belongs to the non-elevated user,
// whose processes may rename or delete its entries and make new ones: the
// directory this launcher made could be swapped for one of the user's (with
// a main library of theirs) or for a link into a system folder. So both
// roles open target_dir itself, check it, and hold it open, which keeps it
// from being renamed or deleted until they end.
#ifndef VELDOR_PAYLOAD_UNPACK_DIR_H
#define VELDOR_PAYLOAD_UNPACK_DIR_H

#include <stddef.h>
#include <wchar.h>

#include "system/file_system.h"

// The parent's first step in the folder: makes target_dir with its own
// access list and opens it in the same call, so what it holds is what it
// made; checks it as hold_checked_target_dir does, holds it in
// target_dir_handle and sets target_dir_made. One that exists already
// fails with "Error, unpack directory '%ls' exists already and is not
// reused."; a missing folder above it is made first. False, with nothing
// held, when it cannot be made for another reason (the first file's open
// then reports it).
bool make_target_dir();

// Opens target_dir (the child's way to the parent's folder) and checks that
// it is a directory, not a link, whose final path (the system's name for
// it) is the temporary folder's and its own name, owned by this token;
// holds it in target_dir_handle. Anything else fails with "Error, unpack
// directory '%ls' failed its safety check." before anything in it is
// touched. While it is held nobody can rename or delete it.
void hold_checked_target_dir();

// Opens target_dir once more and holds it when it passes the checks of
// hold_checked_target_dir and is the folder of target_dir_identity (the
// one this run let go of); anything else fails as those checks do.
void hold_target_dir_again();

// Whether the open directory `dir`, opened at `path`, passes the checks of
// hold_checked_target_dir: a directory, not a link, whose final path is its
// folder's and its own name, owned by this token.
bool dir_is_safe(fs_entry dir, const wchar_t* path);

// Lets go of target_dir, if held; the parent first records the identity of
// what it made and held until now in target_dir_identity, so that cleanup
// deletes this folder and no other.
void release_target_dir();

// `path`'s folder into `folder`, which holds path_capacity characters;
// returns the path's own name, or null for a path without a folder.
const wchar_t* split_dir(const wchar_t* path, wchar_t* folder);

// split_dir of target_dir: the folder it was made in (the temporary
// folder, or the chosen unpack base).
const wchar_t* split_target_dir(wchar_t* folder);

// Whether `dir_final` is `parent_final` (which may end in a backslash, as a
// drive's root does) joined with `name`.
bool final_path_is_child(const wchar_t* dir_final, const wchar_t* parent_final,
                         const wchar_t* name);

#endif  // VELDOR_PAYLOAD_UNPACK_DIR_H
