#include "payload/unpack_dir.h"

#include <string.h>

#include "driver/bounded_string.h"
#include "driver/fail.h"
#include "driver/launcher_state.h"
#include "system/file_system.h"

bool final_path_is_child(const wchar_t* dir_final, const wchar_t* parent_final,
                         const wchar_t* name) {
  size_t parent_length = wcslen(parent_final);
  if (parent_length > 0 && parent_final[parent_length - 1] == L'\\') --parent_length;
  return parent_length > 0 && wcsncmp(dir_final, parent_final, parent_length) == 0 &&
         dir_final[parent_length] == L'\\' && wcscmp(dir_final + parent_length + 1, name) == 0;
}

// The final path of the directory at `path`, opened the same way.
static bool final_path_of(const wchar_t* path, wchar_t* final_path) {
  uint32_t error = fs_error_none;
  fs_dir dir = fs_open_dir(path, fs_share_all, &error);
  if (dir == NULL) return false;
  error = fs_final_path(dir, final_path, path_capacity);
  fs_close_dir(dir);
  return error == fs_error_none;
}

static bool is_safe(fs_dir dir) {
  uint32_t attributes = 0;
  if (fs_dir_attributes(dir, &attributes) != fs_error_none ||
      (attributes & fs_attribute_directory) == 0 ||
      (attributes & fs_attribute_reparse_point) != 0) {
    return false;
  }
  // target_dir is absolute: the temporary folder, a backslash, the name.
  static wchar_t temp_dir[path_capacity];
  copy_wide_bounded(temp_dir, target_dir, path_capacity);
  wchar_t* last_backslash = wcsrchr(temp_dir, L'\\');
  if (last_backslash == NULL) return false;
  const wchar_t* name = target_dir + (last_backslash - temp_dir) + 1;
  // A drive's root keeps its backslash.
  last_backslash[last_backslash == temp_dir + 2 ? 1 : 0] = L'\0';

  static wchar_t dir_final[path_capacity];
  static wchar_t temp_final[path_capacity];
  return fs_final_path(dir, dir_final, path_capacity) == fs_error_none &&
         final_path_of(temp_dir, temp_final) &&
         final_path_is_child(dir_final, temp_final, name) && fs_owned_by_this_token(dir);
}

void hold_checked_target_dir() {
  uint32_t error = fs_error_none;
  fs_dir dir = fs_open_dir(target_dir, fs_share_no_delete, &error);
  if (dir == NULL || !is_safe(dir)) fail_path(Failure::unpack_dir_unsafe, target_dir);
  target_dir_handle = dir;
}

void release_target_dir() {
  fs_dir dir = target_dir_handle.exchange(NULL);
  if (dir != NULL) fs_close_dir(dir);
}
