#include "payload/unpack.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/bounded_string.h"
#include "base/fail.h"
#include "paths/expand_spec.h"
#include "payload/file_writers.h"
#include "payload/record_name.h"
#include "payload/seal.h"
#include "payload/stream.h"
#include "payload/unpack_dir.h"
#include "system/file_system.h"

static wchar_t file_path[path_capacity];

// Directories known to exist: those this run confirmed, and the home
// directory once a walk goes above target_dir. Spares a CreateDirectoryW for
// every further file in them.
static const int32_t created_dir_cache_capacity = 1024;
static wchar_t* created_dir_cache[created_dir_cache_capacity];
static int32_t created_dir_count = 0;
// The home directory is in the list: it is looked up once per run.
static bool home_listed = false;

static void remember_dir(const wchar_t* dir) {
  if (created_dir_count >= created_dir_cache_capacity) return;
  // Without a copy the directory is simply not listed; it is asked for
  // again next time, which is correct, only slower.
  size_t units = wcslen(dir) + 1;
  wchar_t* copy = (wchar_t*)malloc(units * sizeof(wchar_t));
  if (copy == NULL) return;
  wmemcpy(copy, dir, units);
  created_dir_cache[created_dir_count++] = copy;
}

void release_known_dirs() {
  for (int32_t i = 0; i < created_dir_count; ++i) free(created_dir_cache[i]);
  created_dir_count = 0;
  home_listed = false;
}

// The unpack directory is made by this run, with an access list of its own
// (payload/unpack_dir.h); one that exists already is never used.
static bool create_target_dir() {
  if (!make_target_dir()) return false;
  remember_dir(target_dir);
  return true;
}

void make_unpack_dir() { create_target_dir(); }

static bool is_listed(const wchar_t* dir) {
  for (int32_t i = 0; i < created_dir_count; ++i) {
    if (wcscmp(dir, created_dir_cache[i]) == 0) return true;
  }
  return false;
}

// True for target_dir and every directory below it.
static bool within_target_dir(const wchar_t* dir) {
  size_t length = wcslen(target_dir);
  return wcsncmp(dir, target_dir, length) == 0 && (dir[length] == L'\0' || dir[length] == L'\\');
}

bool ensure_dir(const wchar_t* dir) {
  if (is_listed(dir)) return true;
  if (wcslen(dir) == 2 && dir[1] == L':') return true;
  if (wcscmp(dir, target_dir) == 0) return create_target_dir();
  // A directory outside target_dir is asked for only on a walk above a
  // target_dir that could not be made. The home directory ends such a walk;
  // it is looked up no earlier, since that loads the shell, which a normal
  // run does not need before its cleanup.
  if (!home_listed && !within_target_dir(dir)) {
    home_listed = true;
    wchar_t home[path_capacity];
    if (!expand_spec(home, L"{HOME}", path_capacity)) fail_spec(L"{HOME}");
    remember_dir(home);
    if (wcscmp(dir, home) == 0) return true;
  }
  uint32_t error = fs_create_dir(dir);
  if (error != fs_error_none && error != fs_error_already_exists) return false;
  remember_dir(dir);
  return true;
}

// Ends `dir` at its last backslash after the first character, the way to
// its parent; false when it has none.
static bool cut_to_parent(wchar_t* dir) {
  for (size_t i = wcslen(dir); i > 1; --i) {
    if (dir[i - 1] == L'\\') {
      dir[i - 1] = L'\0';
      return true;
    }
  }
  return false;
}

void ensure_parent_dirs(const wchar_t* path) {
  wchar_t dir[path_capacity];
  copy_wide_bounded(dir, path, path_capacity);
  if (!cut_to_parent(dir)) return;

  // Walk up while a directory cannot be created (its parent is missing),
  // then create the levels on the way back down. A loop over one buffer:
  // each cut leaves the text behind it in place, so going down one level
  // only puts the backslash back.
  size_t levels_up = 0;
  while (!ensure_dir(dir)) {
    if (!cut_to_parent(dir)) {
      ensure_dir(dir);
      break;
    }
    ++levels_up;
  }
  for (; levels_up > 0; --levels_up) {
    dir[wcslen(dir)] = L'\\';
    ensure_dir(dir);
  }
}

static void write_file_content(uint64_t size) {
  uint32_t error = fs_error_none;
  fs_file file = fs_create_file(file_path, &error);
  // The open failure carries the path, not the system's text.
  if (file == NULL) fail_path(Failure::open_for_writing, file_path);
  hand_over_file(file);
  while (size > 0) {
    uint32_t capacity = 0;
    unsigned char* buffer = next_write_buffer(&capacity);
    uint32_t piece = size < capacity ? (uint32_t)size : capacity;
    read_exact(buffer, piece);
    write_buffer(piece);
    size -= piece;
  }
  end_handed_over_file();
}

static bool noting_for_seal = false;

void note_files_for_seal() { noting_for_seal = true; }

// Reads the next record's name into file_path (target_dir, a backslash and
// the name); false at the end record. A name that is not plain is damage.
static bool read_record_path() {
  read_file_name();
  if (record_name[0] == L'\0') return false;
  if (!record_name_is_plain(record_name)) fail(Failure::damaged_attached_data);
  file_path[0] = L'\0';
  copy_wide_bounded(file_path, target_dir, path_capacity);
  append_wide_char_bounded(file_path, L'\\', path_capacity);
  append_wide_bounded(file_path, record_name, path_capacity);
  return true;
}

void unpack_files() {
  main_library_path[0] = L'\0';
  for (bool first = true; read_record_path(); first = false) {
    if (first) copy_wide_bounded(main_library_path, file_path, path_capacity);
    unsigned char size_bytes[record_size_field_size];
    read_exact(size_bytes, sizeof size_bytes);
    ensure_parent_dirs(file_path);
    uint64_t size = load_le64(size_bytes);
    write_file_content(size);
    if (noting_for_seal) note_sealed_file(record_name, size);
  }
  finish_file_writers();
}

void read_main_library_name() {
  main_library_path[0] = L'\0';
  if (read_record_path()) copy_wide_bounded(main_library_path, file_path, path_capacity);
}
