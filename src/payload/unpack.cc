#include "payload/unpack.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/bounded_string.h"
#include "driver/fail.h"
#include "paths/expand_spec.h"
#include "payload/private_dir.h"
#include "payload/record_name.h"
#include "payload/stream.h"
#include "win32.h"

wchar_t first_file_path[path_capacity];

static wchar_t file_path[path_capacity];
static unsigned char chunk_buffer[32768];

// Directories known to exist: those this run confirmed, and the home
// directory once a walk goes above target_dir. Spares a CreateDirectoryW for
// every further file in them.
static const int32_t created_dir_cache_capacity = 1024;
static wchar_t* created_dir_cache[created_dir_cache_capacity];
static int32_t created_dir_count = 0;

static void remember_dir(const wchar_t* dir) {
  if (created_dir_count >= created_dir_cache_capacity) return;
  // Without a copy the directory is simply not listed; it is asked for
  // again next time, which is correct, only slower.
  wchar_t* copy = _wcsdup(dir);
  if (copy != NULL) created_dir_cache[created_dir_count++] = copy;
}

// The unpack directory is made here, by this run, with an access list of its
// own. One that exists already may have been prepared by someone else, so it
// is never used.
static bool create_target_dir() {
  if (!create_private_dir(target_dir)) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    fprintf(stderr, "Error, unpack directory '%ls' exists already and is not reused.\n",
            target_dir);
    exit(2);
  }
  remember_dir(target_dir);
  return true;
}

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
  static bool home_listed = false;
  if (!home_listed && !within_target_dir(dir)) {
    home_listed = true;
    wchar_t home[path_capacity];
    if (!expand_spec(home, L"{HOME}", path_capacity)) fail_spec(L"{HOME}");
    remember_dir(home);
    if (wcscmp(dir, home) == 0) return true;
  }
  if (!CreateDirectoryW(dir, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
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
  HANDLE file = CreateFileW(file_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL,
                            CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", file_path);
    exit(2);
  }
  while (size > 0) {
    DWORD chunk = size < sizeof chunk_buffer ? (DWORD)size : (DWORD)sizeof chunk_buffer;
    read_exact(chunk_buffer, chunk);
    DWORD written = 0;
    if (!WriteFile(file, chunk_buffer, chunk, &written, NULL)) {
      fail_os_error("Error, couldn't unpack file to target path.", GetLastError());
    }
    size -= chunk;
  }
  CloseHandle(file);
}

void unpack_records(bool child_role) {
  for (;;) {
    read_file_name();
    if (record_name[0] == L'\0') return;
    if (!record_name_is_plain(record_name)) fail("Error, couldn't decode attached data.");

    file_path[0] = L'\0';
    copy_wide_bounded(file_path, target_dir, path_capacity);
    append_wide_char_bounded(file_path, L'\\', path_capacity);
    append_wide_bounded(file_path, record_name, path_capacity);
    if (first_file_path[0] == L'\0') {
      copy_wide_bounded(first_file_path, file_path, path_capacity);
      // The child needs only the main library's path; the parent has
      // already written everything.
      if (child_role) return;
    }

    unsigned char size_bytes[record_size_field_size];
    read_exact(size_bytes, sizeof size_bytes);
    ensure_parent_dirs(file_path);
    write_file_content(load_le64(size_bytes));
  }
}
