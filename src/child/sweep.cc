/*
 * Removes unpack folders of other runs that were left beside target_dir. sweep_leftovers lists the
 * folder above, filters by attributes, name and age, and hands a folder to remove_tree_alone once
 * its process is gone and nobody_holds agrees. It stops early when the child ends or a limit is
 * reached. Its buffers are static, so two sweeps must not run at once.
 */
#include "child/sweep.h"

#include <string.h>

#include "base/bounded_string.h"
#include "child/cleanup.h"
#include "paths/expand_spec.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "system/file_system.h"
#include "win32.h"

// Both limits are checked before a candidate is examined; a removal once begun runs to its end.
static const int sweep_max_folders = 32;
static const ULONGLONG sweep_max_ms = 1000;

// Copies the `length` characters at `text` into `out`; false when longer
// than `capacity` allows.
static bool copy_part(wchar_t* out, const wchar_t* text, size_t length, size_t capacity) {
  // `capacity` counts the terminator: 16 takes at most 15 characters.
  if (length >= capacity) return false;
  wmemcpy(out, text, length);
  out[length] = L'\0';
  return true;
}

bool is_unpack_dir_name(const wchar_t* name, uint32_t* process_id) {
  static const wchar_t prefix[] = L"onefile_";
  const size_t prefix_length = 8;
  if (wcsncmp(name, prefix, prefix_length) != 0) return false;
  const wchar_t* id = name + prefix_length;
  const wchar_t* first_bar = wcschr(id, L'_');
  if (first_bar == NULL) return false;
  const wchar_t* time_us = first_bar + 1;
  const wchar_t* second_bar = wcschr(time_us, L'_');
  if (second_bar == NULL) return false;
  wchar_t id_text[16], time_text[16];
  if (!copy_part(id_text, id, first_bar - id, 16) ||
      !copy_part(time_text, time_us, second_bar - time_us, 16) ||
      !is_carried_process_id(id_text) || !is_carried_time_us(time_text) ||
      !is_carried_random(second_bar + 1)) {
    return false;
  }
  // At most 15 digits come this far, so 64 bits cannot overflow, and 4294967296 is still seen as
  // too large.
  uint64_t value = 0;
  for (const wchar_t* c = id_text; *c != L'\0'; ++c) value = value * 10 + (uint64_t)(*c - L'0');
  if (value > 0xFFFFFFFFull) return false;
  *process_id = (uint32_t)value;
  return true;
}

// No process runs under `process_id`: it cannot be opened for a reason
// other than access, or it has ended.
static bool process_is_gone(uint32_t process_id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  // Windows gives this error for an id no process has; any other failure, such as denied access,
  // counts as still running.
  if (process == NULL) return GetLastError() == ERROR_INVALID_PARAMETER;
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

static uint64_t now_100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

// Whether the leftover at `path` may go: nobody has it open (a live parent
// or child holds its folder) and this token owns it.
static bool nobody_holds(const wchar_t* path) {
  uint32_t error = fs_error_none;
  fs_dir dir = fs_open_dir(path, fs_share_nothing, &error);
  if (dir == NULL) return false;
  bool ours = fs_owned_by_this_token(dir);
  // Closed before the walk, whose own open this unshared handle would refuse.
  fs_close_dir(dir);
  return ours;
}

void sweep_leftovers(void* child) {
  ULONGLONG started = GetTickCount64();
  static wchar_t temp_dir[path_capacity];
  static wchar_t leftover[path_capacity];
  const wchar_t* own_name = split_target_dir(temp_dir);
  if (own_name == NULL) return;

  uint32_t error = fs_error_none;
  fs_dir temp = fs_open_dir(temp_dir, fs_share_all, &error);
  if (temp == NULL) return;
  static FsEntry entries[fs_dir_batch];
  // Folders younger than the margin are passed over.
  uint64_t made_before = now_100ns() - sweep_margin_100ns;
  int examined = 0;
  bool done = false;
  for (bool restart = true; !done; restart = false) {
    size_t count = 0;
    if (fs_read_dir(temp, restart, entries, &count) != fs_error_none || count == 0) break;
    for (size_t i = 0; i < count && !done; ++i) {
      const FsEntry& entry = entries[i];
      uint32_t process_id = 0;
      if ((entry.attributes & (fs_attribute_directory | fs_attribute_reparse_point)) !=
              fs_attribute_directory ||
          !is_unpack_dir_name(entry.name, &process_id) || wcscmp(entry.name, own_name) == 0 ||
          entry.creation_time > made_before) {
        continue;
      }
      // `examined` counts candidates that passed the filters, removed or not, so the 33rd ends the
      // sweep.
      if (WaitForSingleObject((HANDLE)child, 0) == WAIT_OBJECT_0 ||
          ++examined > sweep_max_folders || GetTickCount64() - started > sweep_max_ms) {
        done = true;
        break;
      }
      // target_dir with the leftover's name in place of its own.
      copy_wide_bounded(leftover, target_dir, path_capacity);
      // own_name points into target_dir, so the difference is the length before the name: 5 for
      // C:\T\onefile_...
      leftover[own_name - target_dir] = L'\0';
      append_wide_bounded(leftover, entry.name, path_capacity);
      if (process_is_gone(process_id) && nobody_holds(leftover)) {
        remove_tree_alone(leftover);
      }
    }
  }
  fs_close_dir(temp);
}
