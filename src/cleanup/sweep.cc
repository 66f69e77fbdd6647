#include "cleanup/sweep.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "kept/kept_dir.h"
#include "paths/carried_values.h"
#include "payload/seal.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "system/processes.h"

namespace {

enum class LeftoverKind { none, run_folder, kept_folder };

// What the name alone says: a run's folder (with what its name carries), a
// kept folder of a run of the sweeper's elevation, or nothing to look at.
LeftoverKind kind_of_name(const wchar_t* name, const Sweeper& sweeper, RunFolderName* run) {
  if (same_system_name(name, sweeper.own_name)) return LeftoverKind::none;
  if (is_unpack_dir_name(name, run)) return LeftoverKind::run_folder;
  bool elevated = false;
  if (is_kept_dir_name(name, &elevated) && elevated == sweeper.elevated &&
      (sweeper.kept_name == NULL || !same_system_name(name, sweeper.kept_name))) {
    return LeftoverKind::kept_folder;
  }
  return LeftoverKind::none;
}

// A kept folder goes when it is this program's of another payload, when
// its program is gone, or when nobody has used it for long.
bool kept_dir_may_go(const LeftoverFacts& facts, const Sweeper& sweeper) {
  const bool this_programs = facts.sealed_program != NULL && sweeper.program != NULL &&
                             same_system_name(facts.sealed_program, sweeper.program);
  const bool unused = facts.now >= kept_dir_unused_100ns &&
                      facts.last_write_time <= facts.now - kept_dir_unused_100ns;
  return this_programs || facts.sealed_program_gone || unused;
}

}  // namespace

bool leftover_may_go(const LeftoverFacts& facts, const Sweeper& sweeper) {
  RunFolderName run = {};
  const LeftoverKind kind = kind_of_name(facts.name, sweeper, &run);
  return kind != LeftoverKind::none &&
         (facts.attributes & (fs_attribute_directory | fs_attribute_reparse_point)) ==
             fs_attribute_directory &&
         facts.at_its_name && facts.owned_by_this_token && facts.private_access &&
         !facts.held_elsewhere && facts.now >= sweep_margin_100ns &&
         facts.creation_time <= facts.now - sweep_margin_100ns &&
         (kind == LeftoverKind::run_folder ? facts.process_gone
                                           : kept_dir_may_go(facts, sweeper));
}

static bool asked_to_stop(const WalkStop* stop) {
  return stop != NULL && stop->should_stop(stop->context);
}

// Whether `entry`'s system name is `parent_name`, a backslash and `name`;
// `entry_name` is room for fs_name_capacity characters.
static bool named(fs_entry entry, const wchar_t* parent_name, const wchar_t* name,
                  wchar_t* entry_name) {
  if (fs_entry_name(entry, entry_name, fs_name_capacity) != fs_error_none) return false;
  size_t length = wcslen(parent_name);
  if (length + 1 >= wcslen(entry_name) || entry_name[length] != L'\\') return false;
  entry_name[length] = L'\0';
  return same_system_name(entry_name, parent_name) && same_system_name(entry_name + length + 1, name);
}

// Room the sweep takes once: the parent folder's system name, a
// candidate's, and the program a kept folder's seal names.
struct SweepRoom {
  FsDirEntry* entries;
  wchar_t* parent_name;
  wchar_t* entry_name;
  wchar_t* sealed_program;
};

// Opens the candidate `name` of `parent` alone, judges it through that
// handle and, when it may go, deletes it from that very handle.
static void sweep_one(fs_entry parent, const wchar_t* name, LeftoverKind kind,
                      const RunFolderName& run, const Sweeper& sweeper, const WalkStop* stop,
                      const SweepRoom& room) {
  LeftoverFacts facts = {};
  facts.name = name;
  uint32_t error = fs_error_none;
  fs_entry leftover = fs_open_relative(parent, name, FsOpen::walk_alone, &error);
  facts.held_elsewhere = leftover == NULL && error == fs_error_sharing_violation;
  if (leftover == NULL) return;
  FsEntryInfo info = {};
  if (fs_entry_info(leftover, &info) == fs_error_none) {
    facts.attributes = info.attributes;
    facts.creation_time = info.creation_time;
    facts.last_write_time = info.last_write_time;
    facts.at_its_name = named(leftover, room.parent_name, name, room.entry_name);
    facts.owned_by_this_token = fs_owned_by_this_token(leftover);
    facts.private_access = fs_access_is_private(leftover);
    // Only a seal in a folder that is the launcher's own is read, and only
    // such a seal's program looked for: anything else stays anyway.
    const bool launchers_own = (info.attributes & fs_attribute_reparse_point) == 0 &&
                               facts.at_its_name && facts.owned_by_this_token &&
                               facts.private_access;
    if (kind == LeftoverKind::run_folder) {
      facts.process_gone =
          !process_id_ran_at(run.process_id, run_folder_named_at(info.creation_time, run.time_us));
    } else if (launchers_own &&
               read_sealed_program(leftover, room.sealed_program, fs_name_capacity)) {
      facts.sealed_program = room.sealed_program;
      facts.sealed_program_gone = fs_file_is_gone(room.sealed_program);
    }
    facts.now = system_time_100ns();
    if (leftover_may_go(facts, sweeper)) remove_tree_through(leftover, stop);
  }
  fs_close_entry(leftover);
}

void sweep_dir(fs_entry parent, const Sweeper& sweeper, const WalkStop* stop) {
  SweepRoom room = {};
  room.entries = static_cast<FsDirEntry*>(malloc(fs_dir_batch * sizeof(FsDirEntry)));
  room.parent_name = static_cast<wchar_t*>(malloc(3 * fs_name_capacity * sizeof(wchar_t)));
  if (room.entries == NULL || room.parent_name == NULL ||
      fs_entry_name(parent, room.parent_name, fs_name_capacity) != fs_error_none) {
    free(room.entries);
    free(room.parent_name);
    return;
  }
  room.entry_name = room.parent_name + fs_name_capacity;
  room.sealed_program = room.entry_name + fs_name_capacity;
  int examined = 0;
  bool done = false;
  for (bool restart = true; !done; restart = false) {
    size_t count = 0;
    if (asked_to_stop(stop) || fs_read_dir(parent, restart, room.entries, &count) != fs_error_none ||
        count == 0) {
      break;
    }
    for (size_t i = 0; i < count && !done; ++i) {
      // The listing only picks candidates; what decides is read through
      // each candidate's own handle.
      RunFolderName run = {};
      const LeftoverKind kind = kind_of_name(room.entries[i].name, sweeper, &run);
      if ((room.entries[i].attributes & fs_attribute_directory) == 0 || kind == LeftoverKind::none) {
        continue;
      }
      if (asked_to_stop(stop) || ++examined > sweep_max_folders) {
        done = true;
        break;
      }
      sweep_one(parent, room.entries[i].name, kind, run, sweeper, stop, room);
    }
  }
  free(room.entries);
  free(room.parent_name);
}

// Set by a console close, logoff or shutdown, which must not wait.
static std::atomic<bool> sweep_stopping{false};

void stop_sweep() { sweep_stopping = true; }

namespace {

struct SweepLimits {
  void* child;
  uint64_t deadline_ms;
};

bool sweep_should_stop(void* context) {
  const SweepLimits* limits = static_cast<const SweepLimits*>(context);
  return sweep_stopping || tick_count_ms() > limits->deadline_ms ||
         process_handle_has_ended(limits->child);
}

}  // namespace

void sweep_leftovers(void* child, const wchar_t* program, bool elevated) {
  SweepLimits limits = {child, tick_count_ms() + sweep_max_ms};
  WalkStop stop = {sweep_should_stop, &limits};
  remove_retired_kept_dir(&stop);
  wchar_t folder[path_capacity];
  Sweeper sweeper = {};
  sweeper.own_name = split_target_dir(folder);
  if (sweeper.own_name == NULL) return;
  uint32_t error = fs_error_none;
  fs_entry parent = fs_open(folder, FsOpen::look, &error);
  if (parent == NULL) return;
  // kept_dir lies in the same folder as target_dir.
  sweeper.kept_name = kept_dir[0] != L'\0' ? wcsrchr(kept_dir, L'\\') + 1 : NULL;
  sweeper.program = program;
  sweeper.elevated = elevated;
  sweep_dir(parent, sweeper, &stop);
  fs_close_entry(parent);
}
