#include "payload/unpack_dir.h"

#include <string.h>

#include "base/bounded_string.h"
#include "base/fail.h"
#include "payload/unpack.h"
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

// The system's name of the directory at `path`, opened the same way.
static bool name_of(const wchar_t* path, wchar_t* name) {
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(path, FsOpen::look, &error);
  if (dir == NULL) return false;
  error = fs_entry_name(dir, name, path_capacity);
  fs_close_entry(dir);
  return error == fs_error_none;
}

bool dir_is_safe(fs_entry dir, const wchar_t* path) {
  FsEntryInfo info = {};
  if (fs_entry_info(dir, &info) != fs_error_none ||
      (info.attributes & (fs_attribute_directory | fs_attribute_reparse_point)) !=
          fs_attribute_directory) {
    return false;
  }
  static wchar_t temp_dir[path_capacity];
  const wchar_t* name = split_dir(path, temp_dir);
  if (name == NULL) return false;

  static wchar_t dir_name[path_capacity];
  static wchar_t temp_name[path_capacity];
  return fs_entry_name(dir, dir_name, path_capacity) == fs_error_none &&
         name_of(temp_dir, temp_name) && final_path_is_child(dir_name, temp_name, name) &&
         fs_owned_by_this_token(dir);
}

// Holds `dir`, target_dir opened, once it passes the checks; ends the
// process when it does not.
static void hold_if_safe(fs_entry dir) {
  if (dir == NULL || !dir_is_safe(dir, target_dir)) fail_path(Failure::unpack_dir_unsafe, target_dir);
  target_dir_handle = dir;
}

bool make_target_dir() {
  uint32_t error = fs_error_none;
  fs_entry dir = fs_create_private_dir(target_dir, &error);
  if (dir == NULL && error == fs_error_path_not_found) {
    // Folders above it, by path as the unpacker makes any folder: they
    // are the user's own.
    ensure_parent_dirs(target_dir);
    dir = fs_create_private_dir(target_dir, &error);
  }
  if (error == fs_error_already_exists) fail_path(Failure::unpack_dir_exists, target_dir);
  if (dir == NULL) return false;
  hold_if_safe(dir);
  target_dir_made = true;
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
  // Read now rather than when it was made, which would cost the start time
  // under Wine: it is the same folder, held since. Unread, it matches none.
  if (target_dir_made && fs_entry_identity(dir, &target_dir_identity) != fs_error_none) {
    target_dir_identity = FsIdentity{};
  }
  fs_close_entry(dir);
}
