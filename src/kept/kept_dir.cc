#include "kept/kept_dir.h"

#include <string.h>

#include <atomic>

#include "base/bounded_string.h"
#include "base/fail.h"
#include "deletion/remove_tree.h"
#include "payload/seal.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "system/processes.h"
#include "system/retry.h"

static const wchar_t hex_digits[] = L"0123456789abcdef";
static const wchar_t elevated_mark[] = L"~admin";

// The key `hash` gives, in `key`.
static void kept_key_text(const unsigned char hash[payload_hash_size],
                          wchar_t key[kept_key_length + 1]) {
  for (size_t i = 0; i < kept_key_bytes; ++i) {
    key[2 * i] = hex_digits[hash[i] >> 4];
    key[2 * i + 1] = hex_digits[hash[i] & 15];
  }
  key[kept_key_length] = L'\0';
}

bool make_kept_dir_name(wchar_t* name, size_t capacity, const wchar_t* label,
                        const unsigned char hash[payload_hash_size], bool elevated) {
  size_t length = wcslen(label) + (elevated ? wcslen(elevated_mark) : 0) + 1 + kept_key_length;
  if (label[0] == L'\0' || length >= capacity) return false;
  wchar_t key[kept_key_length + 1];
  kept_key_text(hash, key);
  name[0] = L'\0';
  append_wide_bounded(name, label, capacity);
  if (elevated) append_wide_bounded(name, elevated_mark, capacity);
  append_wide_char_bounded(name, L'~', capacity);
  append_wide_bounded(name, key, capacity);
  return true;
}

bool is_kept_key_of(const wchar_t* key, const unsigned char hash[payload_hash_size]) {
  wchar_t own[kept_key_length + 1];
  kept_key_text(hash, own);
  return wcscmp(key, own) == 0;
}

const wchar_t* kept_key_of(const wchar_t* kept_name) {
  size_t length = wcslen(kept_name);
  return length < kept_key_length ? kept_name + length : kept_name + length - kept_key_length;
}

bool is_kept_dir_name(const wchar_t* name, bool* elevated) {
  size_t length = wcslen(name);
  // A label of one character at least, then "~" and the key.
  if (length < kept_key_length + 2 || name[length - kept_key_length - 1] != L'~') return false;
  const wchar_t* key = name + length - kept_key_length;
  for (size_t i = 0; i < kept_key_length; ++i) {
    if (key[i] == L'\0' || wcschr(hex_digits, key[i]) == NULL) return false;
  }
  const size_t label_end = length - kept_key_length - 1;
  const size_t mark_length = wcslen(elevated_mark);
  *elevated = label_end > mark_length &&
              wcsncmp(name + label_end - mark_length, elevated_mark, mark_length) == 0;
  return true;
}

// What use_kept_dir found at kept_dir's name and judged this program's own
// but not intact: it makes way before this run's folder takes the name.
static bool stale_kept_dir_known = false;
static FsIdentity stale_kept_dir_identity;

bool use_kept_dir(const unsigned char hash[payload_hash_size]) {
  stale_kept_dir_known = false;
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(kept_dir, FsOpen::keep, &error);
  if (dir == NULL) return false;
  // Someone else's folder, a link or a file is never used, walked or
  // removed: this run makes its own folder instead.
  if (!dir_is_safe(dir, kept_dir) || !fs_access_is_private(dir) ||
      !dir_can_stay_private(dir, kept_dir)) {
    fs_close_entry(dir);
    return false;
  }
  if (!folder_matches_seal(dir, hash)) {
    stale_kept_dir_known = fs_entry_identity(dir, &stale_kept_dir_identity) == fs_error_none;
    fs_close_entry(dir);
    return false;
  }
  copy_wide_bounded(target_dir, kept_dir, path_capacity);
  target_dir_handle = dir;
  // One call, through the handle held anyway; a folder whose time cannot
  // be set is still used, and goes a month after its last unpack.
  fs_set_last_write_time(dir, system_time_100ns());
  return true;
}

// A rename refused for a moment, while a scanner reads a file of the folder
// just closed, is tried again for a while; any other answer is final.
struct RenameTry {
  fs_entry dir;
  const wchar_t* path;
  uint32_t error;
};

static bool renamed_or_refused_for_good(void* context) {
  RenameTry* rename = static_cast<RenameTry*>(context);
  rename->error = fs_rename(rename->dir, rename->path);
  return rename->error != fs_error_access_denied && rename->error != fs_error_sharing_violation;
}

static uint32_t rename_retrying(fs_entry dir, const wchar_t* path) {
  RenameTry rename = {dir, path, fs_error_none};
  retry_within(rename_retry, renamed_or_refused_for_good, &rename);
  return rename.error;
}

// Renames target_dir, this run's own folder, to kept_dir: through the
// handle it was made with, when that has delete access; otherwise through a
// handle of its own, which it may only get by letting go and opening it
// again, and what is opened must be the folder this run made.
static uint32_t rename_target_dir_to_kept_dir() {
  if (target_dir_held_for_rename()) return rename_retrying(target_dir_handle.load(), kept_dir);
  release_target_dir();
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(target_dir, FsOpen::walk, &error);
  FsIdentity identity = {};
  if (dir == NULL || fs_entry_identity(dir, &identity) != fs_error_none ||
      !same_identity(identity, target_dir_identity)) {
    if (dir != NULL) fs_close_entry(dir);
    fail_path(Failure::unpack_dir_unsafe, target_dir);
  }
  error = rename_retrying(dir, kept_dir);
  fs_close_entry(dir);
  return error;
}

// The stale kept folder once it has made way, held until it is removed;
// whoever removes it takes it out first, so that the main thread and a
// console event's never walk it at once.
static std::atomic<fs_entry> retired_kept_dir{NULL};

// The name the stale folder makes way under: this run's own folder's name
// with its last random character changed. As unique as the run's own, and
// a name the sweep takes for a leftover once this run has ended, should
// this run not get to remove it.
static bool retired_path(wchar_t* path) {
  copy_wide_bounded(path, target_dir, path_capacity);
  size_t length = wcslen(path);
  if (length == 0) return false;
  path[length - 1] = path[length - 1] == L'A' ? L'B' : L'A';
  return true;
}

// Moves the stale kept folder out of the way when it is still the one
// judged, this program's own, and nobody holds it; it is removed while the
// application runs (remove_retired_kept_dir), not before it starts.
static bool retire_stale_kept_dir() {
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(kept_dir, FsOpen::walk_alone, &error);
  if (dir == NULL) return false;
  static wchar_t path[path_capacity];
  FsIdentity identity = {};
  bool retired = fs_entry_identity(dir, &identity) == fs_error_none &&
                 same_identity(identity, stale_kept_dir_identity) && dir_is_safe(dir, kept_dir) &&
                 retired_path(path) && rename_retrying(dir, path) == fs_error_none;
  if (retired) {
    retired_kept_dir = dir;
  } else {
    fs_close_entry(dir);
  }
  return retired;
}

void remove_retired_kept_dir(const WalkStop* stop) {
  fs_entry dir = retired_kept_dir.exchange(NULL);
  if (dir == NULL) return;
  if (remove_tree_through(dir, stop) == Removal::stopped) {
    // Taken up again at the end of the run.
    retired_kept_dir = dir;
    return;
  }
  fs_close_entry(dir);
}

bool keep_target_dir() {
  bool kept = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t error = rename_target_dir_to_kept_dir();
    if (error == fs_error_none) {
      copy_wide_bounded(target_dir, kept_dir, path_capacity);
      kept = true;
      break;
    }
    // Another start put its folder there first (it is used from the next
    // start on), or something that is not this program's is there.
    if (error != fs_error_already_exists || !stale_kept_dir_known || !retire_stale_kept_dir()) {
      break;
    }
    stale_kept_dir_known = false;
  }
  // Held from now on as the child holds it, without delete access, which
  // would keep the child from opening it.
  release_target_dir();
  hold_target_dir_again();
  // Kept: nothing removes it at the end.
  if (kept) target_dir_made = false;
  return kept;
}
