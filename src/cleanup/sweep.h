// Removing what earlier runs left in the folder that holds target_dir: every
// run that ended without its parent's cleanup (the parent killed or
// crashed, power lost) leaves its unpack folder. A parent sweeps them while
// it waits for its child, so that it costs no time to start.
#ifndef VELDOR_CLEANUP_SWEEP_H
#define VELDOR_CLEANUP_SWEEP_H

#include <stdint.h>
#include <wchar.h>

#include "deletion/remove_tree.h"
#include "system/file_system.h"

// A folder younger than this is kept however it looks: a launcher holds its
// folder from the call that makes it, but earlier releases made it first
// and opened it a few calls later.
const uint64_t sweep_margin_100ns = 10ull * 10000000;
// A kept folder no start has used for this long goes.
const uint64_t kept_dir_unused_100ns = 30ull * 24 * 3600 * 10000000;
// At most this many leftovers are looked at per start, for at most this long.
const int sweep_max_folders = 32;
const uint64_t sweep_max_ms = 1000;

// The run that sweeps: what in the folder is its own, and which program it
// is.
struct Sweeper {
  // target_dir's name, never a leftover.
  const wchar_t* own_name;
  // The kept folder's name of a program packed with --cache, or null: never
  // a leftover either, though it may have been made long ago.
  const wchar_t* kept_name;
  // This executable's final path, as a seal records it (payload/seal.h).
  const wchar_t* program;
  // Whether this run is elevated: it takes only the kept folders of
  // elevated runs ("~admin"), a run without elevation only the others.
  bool elevated;
};

// What the sweep knows of one entry of the folder, all of it read through
// the entry's own handle except its name and whether the handle could be
// had at all.
struct LeftoverFacts {
  const wchar_t* name;
  uint32_t attributes;
  bool owned_by_this_token;
  // Someone else has it open (a live parent or child holds its folder).
  bool held_elsewhere;
  // For a run's folder: no process that ran when the folder was named runs
  // under the id its name carries (its creation time and the name's
  // microseconds say when that was: paths/carried_values.h).
  bool process_gone;
  uint64_t creation_time;
  uint64_t last_write_time;
  uint64_t now;
  // Its handle is the folder's entry of that name, not what a link there
  // points at (the system's name for it is the folder's and the name).
  bool at_its_name;
  // Its access list is the one the launcher gives its folders (this
  // token's owner and the system alone): a folder another administrator
  // program made, renamed here by the user, is not the launcher's.
  bool private_access;
  // For a kept folder: the executable its seal names, or null where no
  // seal could be read, and whether that executable is known to be gone.
  const wchar_t* sealed_program;
  bool sealed_program_gone;
};

// Whether the entry is a leftover that may go, for `sweeper`: a directory
// and not a link (nor reached through one), none of the run's own, owned by
// this token with the launcher's access list, held by nobody, made more
// than the margin ago, and either
// - named like a run's folder whose process is gone, or
// - named like a kept folder of a run of this one's elevation that is this
//   program's (another payload: an older version), or whose program is
//   gone, or that no start has used for kept_dir_unused_100ns.
bool leftover_may_go(const LeftoverFacts& facts, const Sweeper& sweeper);

// Sweeps the open folder `parent` (FsOpen::look): each entry named like a
// leftover is opened relative to it with FsOpen::walk_alone, judged by
// leftover_may_go through that handle and, when it may go, deleted from
// that very handle. Looks at no more than sweep_max_folders entries and
// gives up (between batches, also inside a leftover) when `stop` says so.
void sweep_dir(fs_entry parent, const Sweeper& sweeper, const WalkStop* stop);

// Sweeps the folder that holds target_dir while `child` (a process handle)
// runs, as the run of `program` (its final path), elevated or not: stops
// after sweep_max_ms, when the child ends, or when stop_sweep() is called.
// Never fails: what it cannot remove stays for a later start.
void sweep_leftovers(void* child, const wchar_t* program, bool elevated);

// Tells a running sweep to give up at its next check (a console close,
// logoff or shutdown never waits for it).
void stop_sweep();

#endif  // VELDOR_CLEANUP_SWEEP_H
