#include "cleanup/sweep.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "kept/kept_dir.h"
#include "paths/carried_values.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "system/processes.h"

// Named like a leftover: a run's folder, or another payload's kept folder.
static bool is_leftover_name(const wchar_t* name, const wchar_t* kept_name, uint32_t* process_id,
                             bool* kept) {
  *kept = kept_name != NULL && kept_name[0] != L'\0' && is_other_kept_dir_name(name, kept_name);
  return *kept || is_unpack_dir_name(name, process_id);
}

bool leftover_may_go(const LeftoverFacts& facts) {
  uint32_t process_id = 0;
  bool kept = false;
  return is_leftover_name(facts.name, facts.kept_name, &process_id, &kept) &&
         wcscmp(facts.name, facts.own_name) != 0 &&
         (facts.attributes & (fs_attribute_directory | fs_attribute_reparse_point)) ==
             fs_attribute_directory &&
         facts.at_its_name && facts.owned_by_this_token && facts.private_access &&
         !facts.held_elsewhere &&
         (kept || facts.process_gone) &&
         facts.now >= sweep_margin_100ns && facts.creation_time <= facts.now - sweep_margin_100ns;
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

// Opens the candidate `name` of `parent` (whose system name is
// `parent_name`) alone, judges it through that handle and, when it may go,
// deletes it from that very handle.
static void sweep_one(fs_entry parent, const wchar_t* parent_name, const wchar_t* name,
                      uint32_t process_id, const wchar_t* own_name, const wchar_t* kept_name,
                      const WalkStop* stop, wchar_t* entry_name) {
  LeftoverFacts facts = {};
  facts.name = name;
  facts.own_name = own_name;
  facts.kept_name = kept_name;
  uint32_t error = fs_error_none;
  fs_entry leftover = fs_open_relative(parent, name, FsOpen::walk_alone, &error);
  facts.held_elsewhere = leftover == NULL && error == fs_error_sharing_violation;
  if (leftover == NULL) return;
  FsEntryInfo info = {};
  if (fs_entry_info(leftover, &info) == fs_error_none) {
    facts.attributes = info.attributes;
    facts.creation_time = info.creation_time;
    facts.at_its_name = named(leftover, parent_name, name, entry_name);
    facts.owned_by_this_token = fs_owned_by_this_token(leftover);
    facts.private_access = fs_access_is_private(leftover);
    facts.process_gone = process_id_has_ended(process_id);
    facts.now = system_time_100ns();
    if (leftover_may_go(facts)) remove_tree_through(leftover, stop);
  }
  fs_close_entry(leftover);
}

void sweep_dir(fs_entry parent, const wchar_t* own_name, const WalkStop* stop,
               const wchar_t* kept_name) {
  FsDirEntry* entries = static_cast<FsDirEntry*>(malloc(fs_dir_batch * sizeof(FsDirEntry)));
  wchar_t* parent_name = static_cast<wchar_t*>(malloc(2 * fs_name_capacity * sizeof(wchar_t)));
  if (entries == NULL || parent_name == NULL ||
      fs_entry_name(parent, parent_name, fs_name_capacity) != fs_error_none) {
    free(entries);
    free(parent_name);
    return;
  }
  wchar_t* entry_name = parent_name + fs_name_capacity;
  int examined = 0;
  bool done = false;
  for (bool restart = true; !done; restart = false) {
    size_t count = 0;
    if (asked_to_stop(stop) || fs_read_dir(parent, restart, entries, &count) != fs_error_none ||
        count == 0) {
      break;
    }
    for (size_t i = 0; i < count && !done; ++i) {
      // The listing only picks candidates; what decides is read through
      // each candidate's own handle.
      uint32_t process_id = 0;
      bool kept = false;
      if ((entries[i].attributes & fs_attribute_directory) == 0 ||
          !is_leftover_name(entries[i].name, kept_name, &process_id, &kept) ||
          wcscmp(entries[i].name, own_name) == 0) {
        continue;
      }
      if (asked_to_stop(stop) || ++examined > sweep_max_folders) {
        done = true;
        break;
      }
      sweep_one(parent, parent_name, entries[i].name, process_id, own_name, kept_name, stop,
                entry_name);
    }
  }
  free(entries);
  free(parent_name);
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

void sweep_leftovers(void* child) {
  SweepLimits limits = {child, tick_count_ms() + sweep_max_ms};
  WalkStop stop = {sweep_should_stop, &limits};
  remove_retired_kept_dir(&stop);
  wchar_t folder[path_capacity];
  const wchar_t* own_name = split_target_dir(folder);
  if (own_name == NULL) return;
  uint32_t error = fs_error_none;
  fs_entry parent = fs_open(folder, FsOpen::look, &error);
  if (parent == NULL) return;
  // kept_dir lies in the same folder as target_dir.
  const wchar_t* kept_name = kept_dir[0] != L'\0' ? wcsrchr(kept_dir, L'\\') + 1 : NULL;
  sweep_dir(parent, own_name, &stop, kept_name);
  fs_close_entry(parent);
}
