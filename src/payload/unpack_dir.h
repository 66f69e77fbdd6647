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
// made (with `to_rename`, with delete access, to rename it later through
// the same handle: target_dir_held_for_rename); holds it in target_dir_handle, sets target_dir_made, and checks it
// as hold_checked_target_dir and dir_can_stay_private do (a folder that
// fails is left to the failure's cleanup, which removes it). One that
// exists already fails with "Error, unpack directory '%ls' exists already
// and is not reused.". Missing folders above it are made first, each
// relative to the one above, never through a link, and held with the
// deepest folder that was there. False, with nothing held, when it cannot
// be made for another reason (the first file's open then reports it).
bool make_target_dir(bool to_rename);

// Whether target_dir_handle is the handle make_target_dir made with delete
// access; release_target_dir ends that.
bool target_dir_held_for_rename();

// At the run's end, once target_dir is gone or kept: deletes the folders
// above it that make_target_dir made, deepest first, while they are empty,
// and lets go of every folder above it.
void let_go_of_base_levels();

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
// folder's and its own name, owned by this token; elevated, on a local
// disk, reached by a drive path.
bool dir_is_safe(fs_entry dir, const wchar_t* path);

// Whether the open directory `dir`, found safe at `path`, can keep its
// private access list: elevated, only a file system that keeps access
// lists can (on FAT, say, anyone may do anything). The parent asks before
// it uses a folder for a run; it costs more than dir_is_safe's checks, so
// the child, whose folder its parent checked, does not.
bool dir_can_stay_private(fs_entry dir, const wchar_t* path);

// Elevated, a folder is trusted on a local disk only (not on a share or
// another device): dir_is_safe asks this of the folder's volume.
bool volume_is_local_disk(const FsVolume& volume);

bool volume_keeps_access_lists(const FsVolume& volume);

// Whether `path` is a drive path ("C:\...", also after "\\?\"), not a
// share's or a device's: dir_is_safe refuses others when elevated.
bool path_is_on_a_drive(const wchar_t* path);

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
