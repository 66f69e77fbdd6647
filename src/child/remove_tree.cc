#include "child/remove_tree.h"

#include <string.h>

#include "state/launcher_state.h"
#include "system/file_system.h"

// "\\?\" or "\\?\UNC\" in front of the longest path, so that names past
// 260 characters can be deleted too.
static const size_t walk_path_capacity = path_capacity + 8;

// Both the main thread and a console event's thread may walk; the one that
// comes second finds entries gone, which is what it wanted.
static bool gone(uint32_t error) {
  return error == fs_error_none || error == fs_error_file_not_found ||
         error == fs_error_path_not_found;
}

// `path` with the prefix that lifts the length limit.
static bool long_form(const wchar_t* path, wchar_t* out) {
  const wchar_t* prefix = L"\\\\?\\";
  const wchar_t* rest = path;
  if (wcsncmp(path, L"\\\\", 2) == 0) {
    prefix = L"\\\\?\\UNC\\";
    rest = path + 2;
  }
  size_t prefix_length = wcslen(prefix);
  size_t rest_length = wcslen(rest);
  if (prefix_length + rest_length >= walk_path_capacity) return false;
  wmemcpy(out, prefix, prefix_length);
  wmemcpy(out + prefix_length, rest, rest_length + 1);
  return true;
}

static bool append_name(wchar_t* path, const wchar_t* name) {
  size_t length = wcslen(path);
  size_t name_length = wcslen(name);
  if (length + 1 + name_length >= walk_path_capacity) return false;
  path[length] = L'\\';
  wmemcpy(path + length + 1, name, name_length + 1);
  return true;
}

// Read-only, hidden and system entries refuse to be deleted.
static uint32_t deletable_attributes(uint32_t attributes) {
  uint32_t kept = attributes & ~(fs_attribute_read_only | fs_attribute_hidden |
                                 fs_attribute_system | fs_attribute_directory |
                                 fs_attribute_reparse_point);
  return kept == 0 ? fs_attribute_normal : kept;
}

static bool delete_entry(const wchar_t* path, const FsEntry& entry) {
  bool is_link = (entry.attributes & fs_attribute_reparse_point) != 0;
  bool is_dir = (entry.attributes & fs_attribute_directory) != 0;
  // A link's attributes are left alone: setting them could reach its target.
  if (!is_link &&
      (entry.attributes & (fs_attribute_read_only | fs_attribute_hidden | fs_attribute_system))) {
    fs_set_attributes(path, deletable_attributes(entry.attributes));
  }
  return gone(is_dir ? fs_remove_dir(path) : fs_delete_file(path));
}

// A directory may be entered: opened as itself, it is a directory, not a
// link, and the system's name for it lies below `root_name`, the root's.
static fs_dir enter(const wchar_t* path, const wchar_t* root_name, uint32_t* error) {
  fs_dir dir = fs_open_dir(path, fs_share_all, error);
  if (dir == NULL) return NULL;
  static wchar_t dir_name[walk_path_capacity];
  uint32_t attributes = 0;
  size_t root_length = wcslen(root_name);
  bool below = fs_dir_attributes(dir, &attributes) == fs_error_none &&
               (attributes & fs_attribute_directory) != 0 &&
               (attributes & fs_attribute_reparse_point) == 0 &&
               fs_dir_name(dir, dir_name, walk_path_capacity) == fs_error_none &&
               wcsncmp(dir_name, root_name, root_length) == 0 &&
               (dir_name[root_length] == L'\0' || dir_name[root_length] == L'\\');
  if (!below) {
    fs_close_dir(dir);
    *error = fs_error_not_a_directory;
    return NULL;
  }
  return dir;
}

// Directories below the root, at most: each level takes at least two
// characters of the path.
static const size_t max_depth = walk_path_capacity / 2;

// Deletes what `dir` holds, files and links; stops at the first plain
// subdirectory after the `skip` left behind already, which it puts at the
// end of `path` to be walked next. An entry that cannot go sets `*failed`
// and is passed over, so that everything else still goes.
enum class Emptied { empty, descend, unreadable };

static Emptied empty_dir(fs_dir dir, wchar_t* path, size_t skip, bool* failed) {
  static FsEntry entries[fs_dir_batch];
  size_t length = wcslen(path);
  size_t subdirs = 0;
  for (bool restart = true;; restart = false) {
    size_t count = 0;
    if (fs_read_dir(dir, restart, entries, &count) != fs_error_none) return Emptied::unreadable;
    if (count == 0) return Emptied::empty;
    for (size_t i = 0; i < count; ++i) {
      bool plain_dir = (entries[i].attributes & fs_attribute_directory) != 0 &&
                       (entries[i].attributes & fs_attribute_reparse_point) == 0;
      if (plain_dir && subdirs++ < skip) continue;
      if (!append_name(path, entries[i].name)) {
        *failed = true;
        continue;
      }
      if (plain_dir) return Emptied::descend;
      if (!delete_entry(path, entries[i])) *failed = true;
      path[length] = L'\0';
    }
  }
}

// Ends `path` at its last backslash.
static void cut_last(wchar_t* path) {
  wchar_t* last = wcsrchr(path, L'\\');
  if (last != NULL) *last = L'\0';
}

// A read-only directory refuses to go until the attribute is cleared.
static bool remove_emptied_dir(const wchar_t* path) {
  uint32_t error = fs_remove_dir(path);
  if (gone(error)) return true;
  fs_set_attributes(path, fs_attribute_normal);
  return gone(fs_remove_dir(path));
}

bool remove_tree(const wchar_t* root) {
  static wchar_t path[walk_path_capacity];
  static wchar_t root_name[walk_path_capacity];
  // Per level, the subdirectories that could not be removed, passed over
  // when the level is listed again.
  static size_t left_behind[max_depth];
  if (!long_form(root, path)) return false;

  uint32_t error = fs_error_none;
  fs_dir dir = fs_open_dir(path, fs_share_all, &error);
  if (dir == NULL) return gone(error);
  uint32_t attributes = 0;
  if (fs_dir_attributes(dir, &attributes) != fs_error_none ||
      fs_dir_name(dir, root_name, walk_path_capacity) != fs_error_none) {
    fs_close_dir(dir);
    return false;
  }
  if ((attributes & (fs_attribute_directory | fs_attribute_reparse_point)) !=
      fs_attribute_directory) {
    // A file, or a link in the directory's place: deleted as what it is.
    fs_close_dir(dir);
    FsEntry entry = {};
    entry.attributes = attributes;
    return delete_entry(path, entry);
  }

  // One directory open at a time: empty it, or go down into its next
  // subdirectory; an emptied one is removed and its parent listed again.
  bool failed = false;
  size_t depth = 0;
  left_behind[0] = 0;
  for (;;) {
    Emptied state = empty_dir(dir, path, left_behind[depth], &failed);
    fs_close_dir(dir);
    if (state == Emptied::unreadable) return false;
    if (state == Emptied::empty) {
      bool removed = remove_emptied_dir(path);
      if (depth == 0) return removed && !failed;
      if (!removed) failed = true;
      cut_last(path);
      --depth;
      if (!removed) ++left_behind[depth];
    } else if (depth + 1 < max_depth) {
      left_behind[++depth] = 0;
    } else {
      return false;
    }
    // On in `path`: the subdirectory found, or the parent of the one done.
    while ((dir = enter(path, root_name, &error)) == NULL) {
      // Gone meanwhile, or no directory to enter (a link put in its
      // place), which goes as a link.
      bool removed = gone(error) || gone(fs_remove_dir(path));
      if (depth == 0) return removed && !failed;
      if (!removed) failed = true;
      cut_last(path);
      --depth;
      if (!removed) ++left_behind[depth];
    }
  }
}
