// The folder a program packed with --cache keeps between runs, so that a
// start after the first costs a listing instead of an unpack. It is made as
// a run's own folder is (its own access list, held from the call that
// makes it), filled, sealed last, and only then renamed to its kept name,
// which the payload's hash makes unique. A later start uses it only when
// it is still such a folder and holds every file its seal lists, at its
// size. Nothing in it is hashed again: the access list, which keeps every
// other program of the user out, and the seal written last are what keep
// it honest (payload/seal.h). Runs on the file system's plain calls only,
// so on the fuzzer's too.
#ifndef VELDOR_KEPT_KEPT_DIR_H
#define VELDOR_KEPT_KEPT_DIR_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "deletion/remove_tree.h"
#include "payload/format.h"
#include "system/file_system.h"

// The key in a kept folder's name: the first half of the payload's hash in
// lowercase hexadecimal.
const size_t kept_key_bytes = payload_hash_size / 2;
const size_t kept_key_length = 2 * kept_key_bytes;

// The kept folder's name for `label` (the program's name): the label, and
// for an elevated run "~admin" (so that an elevated run and one of the
// user's own never share a folder), then "~" and the key. False when it
// does not fit `capacity`.
bool make_kept_dir_name(wchar_t* name, size_t capacity, const wchar_t* label,
                        const unsigned char hash[payload_hash_size], bool elevated);

// Whether `key` is the key `make_kept_dir_name` takes from `hash`.
bool is_kept_key_of(const wchar_t* key, const unsigned char hash[payload_hash_size]);

// The key part of a kept folder's name.
const wchar_t* kept_key_of(const wchar_t* kept_name);

// Whether `name` has the shape of any program's kept folder, and with
// `*elevated` whether an elevated run made it. Whose it is only its seal
// says (payload/seal.h): programs of one name share the label.
bool is_kept_dir_name(const wchar_t* name, bool* elevated);

// A start of a program that keeps its folder, before it unpacks anything:
// opens kept_dir without following a link and holds it, when it is a
// directory (not a link) at its name, owned by this token, with a private
// access list and intact. Then target_dir is kept_dir, its last-write time
// says it was used now (the sweep removes kept folders long unused), and
// true comes back.
// Anything else is let go of untouched; a folder that was this program's
// own but is not intact any more is remembered for keep_target_dir.
bool use_kept_dir(const unsigned char hash[payload_hash_size]);

// After the parent has unpacked into target_dir (its own folder) and
// sealed it (payload/seal.h): renames target_dir to kept_dir without
// replacing anything. Where kept_dir is the folder use_kept_dir found not
// intact and nobody holds it, that folder first makes way under a name of
// this run's and is held for remove_retired_kept_dir. True when target_dir
// is now kept_dir (held, and left in place at the end); false when it stays
// this run's own folder, which goes at the end as usual.
bool keep_target_dir();

// Removes the stale kept folder keep_target_dir moved out of the way, if
// any, through the handle it has held since: the sweep calls it while the
// application runs, and what `stop` cuts short the run's cleanup finishes,
// as a run without a kept folder removes its own at the end.
void remove_retired_kept_dir(const WalkStop* stop);

#endif  // VELDOR_KEPT_KEPT_DIR_H
