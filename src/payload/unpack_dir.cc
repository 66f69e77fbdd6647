#include "payload/unpack_dir.h"

#include <string.h>

#include "base/bounded_string.h"
#include "base/fail.h"
#include "state/launcher_state.h"
#include "system/file_system.h"

bool final_path_is_child(const wchar_t* dir_final, const wchar_t* parent_final,
                         const wchar_t* name) {
  size_t parent_length = wcslen(parent_final);
  if (parent_length > 0 && parent_final[parent_length - 1] == L'\\') --parent_length;
  return parent_length > 0 && wcsncmp(dir_final, parent_final, parent_length) == 0 &&
         dir_final[parent_length] == L'\\' && wcscmp(dir_final + parent_length + 1, name) == 0;
}

const wchar_t* split_dir(const wchar_t* path, wchar_t* folder) {
  copy_wide_bounded(folder, path, path_capacity);
  wchar_t* last_backslash = wcsrchr(folder, L'\\');
  if (last_backslash == NULL) return NULL;
  // A drive's root keeps its backslash.
  last_backslash[last_backslash == folder + 2 ? 1 : 0] = L'\0';
  return path + (last_backslash - folder) + 1;
}

const wchar_t* split_target_dir(wchar_t* folder) { return split_dir(target_dir, folder); }

// Windows' values: the devices a local volume lies on, the mark of a
// network's, and the file system flag of one that keeps access lists.
static const uint32_t device_disk = 0x7;
static const uint32_t device_disk_file_system = 0x8;
static const uint32_t device_is_remote = 0x10;
static const uint32_t file_system_keeps_access_lists = 0x8;

bool volume_is_local_disk(const FsVolume& volume) {
  return (volume.device_type == device_disk || volume.device_type == device_disk_file_system) &&
         (volume.device_characteristics & device_is_remote) == 0;
}

bool volume_keeps_access_lists(const FsVolume& volume) {
  return (volume.file_system_flags & file_system_keeps_access_lists) != 0;
}

bool path_is_on_a_drive(const wchar_t* path) {
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) path += 4;
  return path[0] != L'\0' && path[1] == L':' && path[2] == L'\\';
}

// Elevated, a folder is trusted only on a local disk reached by a drive
// path; with `ask_file_system`, only where the file system keeps access
// lists too.
static bool on_a_trusted_volume(fs_entry dir, const wchar_t* path, bool ask_file_system) {
  if (!fs_trusts_local_volumes_only()) return true;
  FsVolume volume = {};
  return path_is_on_a_drive(path) && fs_volume_of(dir, &volume, ask_file_system) == fs_error_none &&
         volume_is_local_disk(volume) && (!ask_file_system || volume_keeps_access_lists(volume));
}

bool dir_can_stay_private(fs_entry dir, const wchar_t* path) {
  return on_a_trusted_volume(dir, path, true);
}

// The system's name of the directory at `path`, opened the same way.
static bool name_of(const wchar_t* path, wchar_t* name) {
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(path, FsOpen::look, &error);
  if (dir == NULL) return false;
  error = fs_entry_name(dir, name, path_capacity);
  fs_close_entry(dir);
  return error == fs_error_none;
}

// dir_is_safe's checks, with the folder holding `dir` as `parent` when it
// is open already (the one the parent made it in), else opened by its path.
static bool dir_is_safe_in(fs_entry dir, const wchar_t* path, fs_entry parent) {
  FsEntryInfo info = {};
  if (fs_entry_info(dir, &info) != fs_error_none ||
      (info.attributes & (fs_attribute_directory | fs_attribute_reparse_point)) !=
          fs_attribute_directory) {
    return false;
  }
  if (!on_a_trusted_volume(dir, path, false)) return false;
  static wchar_t temp_dir[path_capacity];
  const wchar_t* name = split_dir(path, temp_dir);
  if (name == NULL) return false;

  static wchar_t dir_name[path_capacity];
  static wchar_t temp_name[path_capacity];
  bool parent_named = parent != NULL
                          ? fs_entry_name(parent, temp_name, path_capacity) == fs_error_none
                          : name_of(temp_dir, temp_name);
  return fs_entry_name(dir, dir_name, path_capacity) == fs_error_none && parent_named &&
         final_path_is_child(dir_name, temp_name, name) && fs_owned_by_this_token(dir);
}

bool dir_is_safe(fs_entry dir, const wchar_t* path) { return dir_is_safe_in(dir, path, NULL); }

// Holds `dir`, target_dir opened, once it passes the checks; ends the
// process when it does not.
static void hold_if_safe(fs_entry dir) {
  if (dir == NULL || !dir_is_safe(dir, target_dir)) fail_path(Failure::unpack_dir_unsafe, target_dir);
  target_dir_handle = dir;
}

// The folders above target_dir: the deepest that exists, opened by its path
// as the user gave it, then each missing level below it, made relative to
// the one above and never through a link put at its name meanwhile; the
// run's folder is made relative to the last. Held until the run's end,
// when the levels this run made go again if they are empty.
static const size_t base_level_capacity = path_capacity / 2;
static fs_entry base_levels[base_level_capacity];
static bool base_level_made[base_level_capacity];
// Where each level's name begins in base_path (level 0: unused).
static size_t base_level_name_at[base_level_capacity];
static size_t base_level_count = 0;
static wchar_t base_path[path_capacity];

// Ends `dir` at its last backslash, keeping a drive's root ("C:\\"); false
// when it has no folder above it.
static bool cut_to_parent(wchar_t* dir) {
  wchar_t* last = wcsrchr(dir, L'\\');
  if (last == NULL || last[1] == L'\0') return false;
  last[last == dir + 2 && dir[1] == L':' ? 1 : 0] = L'\0';
  return true;
}

// Copies the level's name that begins at base_path[at] into `name` (room
// for fs_entry_name_capacity); returns its length, 0 for an empty name or
// one no folder can have.
static size_t copy_level_name(size_t at, wchar_t* name) {
  size_t length = 0;
  while (base_path[at + length] != L'\0' && base_path[at + length] != L'\\') ++length;
  if (length >= fs_entry_name_capacity) return 0;
  wmemcpy(name, base_path + at, length);
  name[length] = L'\0';
  return length;
}

// Opens the folder `path` (base_path), making missing levels as above; null
// when it cannot be had.
static fs_entry open_base_levels() {
  static wchar_t existing[path_capacity];
  copy_wide_bounded(existing, base_path, path_capacity);
  fs_entry level = NULL;
  for (;;) {
    uint32_t error = fs_error_none;
    level = fs_open_dir_as_named(existing, &error);
    if (level != NULL) break;
    if ((error != fs_error_file_not_found && error != fs_error_path_not_found) ||
        !cut_to_parent(existing)) {
      return NULL;
    }
  }
  base_levels[0] = level;
  base_level_made[0] = false;
  base_level_count = 1;
  for (size_t at = wcslen(existing); base_path[at] != L'\0';) {
    if (base_path[at] == L'\\') ++at;
    wchar_t name[fs_entry_name_capacity];
    size_t length = copy_level_name(at, name);
    if (length == 0 || base_level_count == base_level_capacity) return NULL;
    uint32_t error = fs_error_none;
    bool made = false;
    level = fs_make_dir_relative(level, name, &made, &error);
    if (level == NULL) return NULL;
    base_levels[base_level_count] = level;
    base_level_made[base_level_count] = made;
    base_level_name_at[base_level_count] = at;
    ++base_level_count;
    at += length;
  }
  return level;
}

// Deletes the level `i`, which this run made, when it is empty: through a
// handle of its own, opened relative to the level above as the folder this
// run made, so that whatever took its name meanwhile stays.
static bool remove_made_level(size_t i) {
  FsIdentity made = {}, found = {};
  wchar_t name[fs_entry_name_capacity];
  copy_level_name(base_level_name_at[i], name);
  uint32_t error = fs_error_none;
  fs_entry level = fs_open_relative(base_levels[i - 1], name, FsOpen::walk, &error);
  bool removed = level != NULL && fs_entry_identity(base_levels[i], &made) == fs_error_none &&
                 fs_entry_identity(level, &found) == fs_error_none && same_identity(made, found);
  fs_close_entry(base_levels[i]);
  base_levels[i] = NULL;
  if (removed) {
    removed = fs_mark_deleted(level, true) == fs_error_none ||
              fs_mark_deleted(level, false) == fs_error_none;
  }
  if (level != NULL) fs_close_entry(level);
  return removed;
}

void let_go_of_base_levels() {
  bool removing = true;
  for (size_t i = base_level_count; i-- > 1;) {
    if (removing && base_level_made[i]) {
      removing = remove_made_level(i);
    } else {
      removing = false;
      fs_close_entry(base_levels[i]);
    }
  }
  if (base_level_count > 0) fs_close_entry(base_levels[0]);
  base_level_count = 0;
}

static bool held_for_rename = false;

bool target_dir_held_for_rename() { return held_for_rename; }

bool make_target_dir(bool to_rename) {
  const wchar_t* name = split_target_dir(base_path);
  fs_entry parent = name == NULL ? NULL : open_base_levels();
  if (parent == NULL) return false;
  uint32_t error = fs_error_none;
  fs_entry dir = fs_create_private_dir(parent, name, to_rename, &error);
  if (error == fs_error_already_exists) fail_path(Failure::unpack_dir_exists, target_dir);
  if (dir == NULL) return false;
  // This run's own from here: should it fail a check, the failure's cleanup
  // removes it, as the folder of the identity it is let go of with.
  target_dir_handle = dir;
  target_dir_made = true;
  held_for_rename = to_rename;
  // Made relative to the folder held above it: that folder's own name is
  // the one to compare with. Should the user have renamed it meanwhile, the
  // child, which opens the folder by its path, refuses it.
  if (!dir_is_safe_in(dir, target_dir, parent) || !dir_can_stay_private(dir, target_dir)) {
    fail_path(Failure::unpack_dir_unsafe, target_dir);
  }
  return true;
}

void hold_checked_target_dir() {
  uint32_t error = fs_error_none;
  hold_if_safe(fs_open(target_dir, FsOpen::keep, &error));
}

void hold_target_dir_again() {
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(target_dir, FsOpen::keep, &error);
  FsIdentity identity = {};
  if (dir != NULL && (fs_entry_identity(dir, &identity) != fs_error_none ||
                      !same_identity(identity, target_dir_identity))) {
    fs_close_entry(dir);
    dir = NULL;
  }
  hold_if_safe(dir);
}

void release_target_dir() {
  fs_entry dir = target_dir_handle.exchange(NULL);
  if (dir == NULL) return;
  held_for_rename = false;
  // Read now rather than when it was made, which would cost the start time
  // under Wine: it is the same folder, held since. Unread, it matches none.
  if (target_dir_made && fs_entry_identity(dir, &target_dir_identity) != fs_error_none) {
    target_dir_identity = FsIdentity{};
  }
  fs_close_entry(dir);
}
