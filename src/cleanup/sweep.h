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
// At most this many leftovers are looked at per start, for at most this long.
const int sweep_max_folders = 32;
const uint64_t sweep_max_ms = 1000;

// What the sweep knows of one entry of the folder, all of it read through
// the entry's own handle except its name and whether the handle could be
// had at all.
struct LeftoverFacts {
  const wchar_t* name;
  // target_dir's own name, never a leftover.
  const wchar_t* own_name;
  uint32_t attributes;
  bool owned_by_this_token;
  // Someone else has it open (a live parent or child holds its folder).
  bool held_elsewhere;
  // The process its name carries runs no more.
  bool process_gone;
  uint64_t creation_time;
  uint64_t now;
  // Its handle is the folder's entry of that name, not what a link there
  // points at (the system's name for it is the folder's and the name).
  bool at_its_name;
  // The kept folder's name of a program packed with --cache, or null: the
  // same program's kept folders of other payloads go too (kept/kept_dir.h).
  const wchar_t* kept_name;
  // Its access list is the one the launcher gives its folders (this
  // token's owner and the system alone): a folder another administrator
  // program made, renamed here by the user, is not the launcher's.
  bool private_access;
};

// Whether the entry is a leftover that may go: named like an unpack folder
// (its process gone) or like another payload's kept folder of this program,
// and not target_dir, a directory and not a link (nor reached through one),
// owned by this token with the launcher's access list, held by nobody,
// made more than the margin ago.
bool leftover_may_go(const LeftoverFacts& facts);

// Sweeps the open folder `parent` (FsOpen::look): each entry named like a
// leftover is opened relative to it with FsOpen::walk_alone, judged by
// leftover_may_go through that handle and, when it may go, deleted from
// that very handle. Looks at no more than sweep_max_folders entries and
// gives up (between batches, also inside a leftover) when `stop` says so.
void sweep_dir(fs_entry parent, const wchar_t* own_name, const WalkStop* stop,
               const wchar_t* kept_name = NULL);

// Sweeps the folder that holds target_dir while `child` (a process handle)
// runs: stops after sweep_max_ms, when the child ends, or when
// stop_sweep() is called. Never fails: what it cannot remove stays for a
// later start.
void sweep_leftovers(void* child);

// Tells a running sweep to give up at its next check (a console close,
// logoff or shutdown never waits for it).
void stop_sweep();

#endif  // VELDOR_CLEANUP_SWEEP_H
