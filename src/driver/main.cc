// The launcher's entry: decides whether this process is the parent (a
// normal start, which unpacks and starts the child) or the child (started by
// a parent copy of this same file, which runs the application), then runs
// that role's phases in order.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/bounded_string.h"
#include "base/env.h"
#include "base/fail.h"
#include "base/failure_box.h"
#include "base/progress_line.h"
#include "cleanup/cleanup.h"
#include "cleanup/sweep.h"
#include "kept/kept_dir.h"
#include "launch/launch.h"
#include "launch/library_entry.h"
#include "paths/carried_values.h"
#include "paths/expand_spec.h"
#include "paths/own_image.h"
#include "paths/own_path.h"
#include "paths/unpack_base_choice.h"
#include "payload/attached_data.h"
#include "payload/file_writers.h"
#include "payload/format.h"
#include "payload/seal.h"
#include "payload/stream.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"
#include "system/owner.h"
#include "system/runtime_arguments.h"
#include "system/scoped_handle.h"
#include "win32.h"

#include <psapi.h>

// Have msvcrt's start-up expand wildcards in unquoted arguments, which
// packed applications have always received; one packed with --no-wildcards
// gets them as the command line splits them instead (wmain).
extern "C" {
int _dowildcard = -1;
}

// The unpack base (the packed executable's, or {TEMP}) and the run's own
// folder in it (paths/carried_values.h).
static wchar_t target_dir_spec[path_capacity];

// The parent's image path is read into a buffer as large as the own path's,
// so that a long path still compares equal and a child never takes itself
// for a parent (which would start copies of itself without end).
static wchar_t parent_image_path[own_path_capacity];

// True when the variable holds a value in the form `is_form` accepts.
static bool carried_value_has_form(const char* name, bool (*is_form)(const wchar_t*)) {
  wchar_t* value = env_get(name);
  bool has_form = value != NULL && is_form(value);
  free(value);
  return has_form;
}

// The payload's hash, for a program that keeps its folder.
static unsigned char payload_hash[payload_hash_size];

static bool packed_to_keep_its_folder() {
  return (attached_launcher_flags() & launcher_flag_cache) != 0;
}

// The key a parent carries when its child runs from the kept folder: only
// this payload's own, never another payload's folder.
static bool carried_kept_key_is_own(const wchar_t* key) {
  return packed_to_keep_its_folder() && is_kept_key_of(key, payload_hash);
}

static bool started_by_parent_copy() {
  // The values the child builds its directory from must be the parent's
  // own; anything else makes this start a parent of its own.
  if (!carried_value_has_form("VELDOR_ONEFILE_TIME_US", is_carried_time_us) ||
      !carried_value_has_form("VELDOR_ONEFILE_RANDOM", is_carried_random)) {
    return false;
  }
  wchar_t* kept_key = env_get("VELDOR_ONEFILE_CACHE");
  bool kept_key_is_own = kept_key == NULL || carried_kept_key_is_own(kept_key);
  free(kept_key);
  if (!kept_key_is_own) return false;
  wchar_t* value = env_get("VELDOR_ONEFILE_PARENT");
  if (value == NULL || !is_carried_process_id(value)) return false;
  // Digits only: what is left to check is the range.
  errno = 0;
  long id = wcstol(value, NULL, 10);
  if (errno == ERANGE) return false;

  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, (DWORD)id));
  if (!process.valid()) return false;
  DWORD length = K32GetModuleFileNameExW(process.get(), NULL, parent_image_path,
                                         (DWORD)own_path_capacity);
  if (length == 0) return false;
  resolve_final_path(parent_image_path, own_path_capacity);
  return wcscmp(parent_image_path, own_exe_path(true)) == 0;
}

// A normal start gets fresh carried values and names itself as the parent.
static void reset_parent_environment() {
  env_set("VELDOR_ONEFILE_START", NULL);
  env_set("VELDOR_ONEFILE_TIME_US", NULL);
  env_set("VELDOR_ONEFILE_RANDOM", NULL);
  env_set("VELDOR_ONEFILE_CACHE", NULL);
  char narrow_id[128];
  snprintf(narrow_id, sizeof narrow_id, "%ld", (long)GetCurrentProcessId());
  wchar_t wide_id[128] = L"";
  append_narrow_widened(wide_id, narrow_id, 128);
  env_set("VELDOR_ONEFILE_PARENT", wide_id);
}

static_assert(attached_unpack_base_units == unpack_base_max_length + 1,
              "a variable's base has the room of a packed one");

// The unpack base: the packed one, or for a program packed with
// --unpack-dir-variable the variable's value where it holds one. Both
// roles choose, from the same environment, so both find the same folder.
static void choose_target_dir_base() {
  wchar_t packed[attached_unpack_base_units];
  attached_unpack_base(packed, attached_unpack_base_units);
  char variable[attached_unpack_dir_variable_units];
  if (!attached_unpack_dir_variable(variable, sizeof variable)) {
    copy_wide_bounded(target_dir_spec, packed, path_capacity);
    return;
  }
  // Whether an elevated start ignores the value is choose_unpack_base's
  // call alone, where it is tested.
  wchar_t* value = env_get(variable);
  UnpackBaseRefusal refusal = choose_unpack_base(packed, variable, value, token_is_elevated(),
                                                 target_dir_spec, path_capacity);
  if (refusal != UnpackBaseRefusal::none) {
    fail_variable(Failure::unpack_dir_variable, variable, value, unpack_base_refusal_text(refusal));
  }
  free(value);
}

static void compute_target_dir() {
  choose_target_dir_base();
  append_wide_bounded(target_dir_spec, run_folder_spec, path_capacity);
  bool expanded = expand_spec(target_dir, target_dir_spec, path_capacity);
  static wchar_t full_path[path_capacity];
  DWORD length = GetFullPathNameW(target_dir, (DWORD)path_capacity, full_path, NULL);
  if (length == 0 || length > path_capacity - 1) abort();
  copy_wide_bounded(target_dir, full_path, path_capacity);
  // Reported only now: a partial expansion that is no path at all ends in
  // the abort above instead.
  if (!expanded) fail_spec(target_dir_spec);
}

// The kept folder lies beside the run's own folder, which becomes it once
// filled: a rename within one folder. A name that does not fit leaves
// kept_dir empty, and the program runs as one without a kept folder.
static void compute_kept_dir() {
  wchar_t label[attached_cache_label_units];
  attached_cache_label(label, attached_cache_label_units);
  static wchar_t folder[path_capacity];
  static wchar_t kept_name[path_capacity];
  if (!make_kept_dir_name(kept_name, path_capacity, label, payload_hash, token_is_elevated()) ||
      split_target_dir(folder) == NULL) {
    return;
  }
  size_t folder_length = wcslen(folder);
  bool needs_separator = folder_length > 0 && folder[folder_length - 1] != L'\\';
  if (folder_length + (needs_separator ? 1 : 0) + wcslen(kept_name) >= path_capacity) return;
  copy_wide_bounded(kept_dir, folder, path_capacity);
  if (needs_separator) append_wide_char_bounded(kept_dir, L'\\', path_capacity);
  append_wide_bounded(kept_dir, kept_name, path_capacity);
}

static bool keeps_its_folder() { return kept_dir[0] != L'\0'; }

// The child of a parent that runs from the kept folder runs from it too.
static void use_carried_kept_dir() {
  wchar_t* kept_key = env_get("VELDOR_ONEFILE_CACHE");
  if (kept_key != NULL && keeps_its_folder()) {
    copy_wide_bounded(target_dir, kept_dir, path_capacity);
  }
  free(kept_key);
}

// Tells the child to run from the kept folder.
static void carry_kept_key() {
  wchar_t key[kept_key_length + 1];
  copy_wide_bounded(key, kept_key_of(kept_dir), kept_key_length + 1);
  env_set("VELDOR_ONEFILE_CACHE", key);
}

// The parent's last steps, in their order: start the child; while the
// parent would only wait, sweep the leftovers of earlier runs; wait for the
// child's end; remove the folder (unless it is kept).
static int run_child(int argc, wchar_t** argv) {
  void* child = start_child(argc, argv);
  sweep_leftovers(child, own_exe_path(true), token_is_elevated());
  uint32_t exit_code = wait_for_child(child);
  cleanup();
  return (int)exit_code;
}

int wmain(int argc, wchar_t** argv, wchar_t** envp) {
  (void)envp;
  // Packed without wildcard expansion: the arguments split again with it
  // off. Both roles ask, since Wine's msvcrt expands even the quoted
  // patterns a parent passes on.
  if ((attached_launcher_flags() & launcher_flag_no_wildcards) != 0 &&
      !split_arguments_unexpanded(&argc, &argv)) {
    fail(Failure::out_of_memory);
  }
  launcher_argc = argc;
  launcher_argv = argv;
  // Libraries loaded by name come from System32 and, in the child, the
  // unpack directory once it is added: never from the executable's own
  // folder (often Downloads), the current directory or PATH, which the user
  // controls while this process runs elevated.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  SetDllDirectoryW(L"");

  if (packed_to_keep_its_folder()) attached_payload_hash(payload_hash);
  const Role role = started_by_parent_copy() ? Role::child : Role::parent;
  if (role == Role::parent) {
    // Only a parent starts a program by this file's path; the role check
    // before has written nothing.
    hold_own_image();
    reset_parent_environment();
  }
  compute_target_dir();
  if (packed_to_keep_its_folder()) {
    compute_kept_dir();
    if (role == Role::child) use_carried_kept_dir();
  }
  // An executable packed for windows has no console, so no console events.
  if (role == Role::parent && !image_is_windowed(GetModuleHandleW(NULL)) &&
      !SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) {
    fail(Failure::signal_handler);
  }

  // A kept folder that is intact is all this start needs: nothing is
  // decoded, and nothing is removed at the end.
  if (role == Role::parent && keeps_its_folder() && use_kept_dir(payload_hash)) {
    carry_kept_key();
    return run_child(argc, argv);
  }

  open_attached_payload(role);
  cleanup_armed = true;
  if (role == Role::child) {
    read_main_library_name();
    // A payload without files gives the child nothing to run; starting the
    // parent's steps instead would start yet another copy.
    if (main_library_path[0] == L'\0') fail(Failure::no_application);
    return run_library(argc, argv);
  }

  // From here on a failure removes the folder this parent makes, and only
  // that one.
  remove_target_dir_on_failure();
  make_unpack_dir(keeps_its_folder());
  if (keeps_its_folder()) note_files_for_seal();
  // Files are written out and closed beside the unpacking: where a scanner
  // reads each new file on its close, those waits overlap.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  start_file_writers(file_writers_for(system.dwNumberOfProcessors));
  unpack_files();
  finish_payload();
  close_payload();
  // Out of the way of the application's own output.
  progress_end();
  // A folder whose seal cannot be written stays this run's own.
  if (keeps_its_folder() && write_seal(payload_hash, own_exe_path(true)) && keep_target_dir()) carry_kept_key();
  end_unpacking();
  return run_child(argc, argv);
}
