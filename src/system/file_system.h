// The file system as the unpacker sees it: a few plain calls, with no
// Windows types, so that the same unpacking code runs on Windows
// (file_system_win32.cc) and, in the fuzzer, on an in-memory file system.
// Paths are absolute wide Windows paths; a failure comes back as the
// system's error code, read right after the call that failed.
#ifndef VELDOR_SYSTEM_FILE_SYSTEM_H
#define VELDOR_SYSTEM_FILE_SYSTEM_H

#include <stdint.h>
#include <wchar.h>

// The codes callers tell apart (Windows' values).
const uint32_t fs_error_none = 0;
const uint32_t fs_error_file_not_found = 2;
const uint32_t fs_error_path_not_found = 3;
const uint32_t fs_error_not_a_directory = 267;
const uint32_t fs_error_already_exists = 183;

// Attribute bits (Windows' values).
const uint32_t fs_attribute_read_only = 0x1;
const uint32_t fs_attribute_hidden = 0x2;
const uint32_t fs_attribute_system = 0x4;
const uint32_t fs_attribute_directory = 0x10;
const uint32_t fs_attribute_normal = 0x80;
const uint32_t fs_attribute_reparse_point = 0x400;

// One entry of a directory: a name (at most 255 units, as NTFS allows) and
// its attributes.
const size_t fs_entry_name_capacity = 256;
struct FsEntry {
  wchar_t name[fs_entry_name_capacity];
  uint32_t attributes;
  // 100-nanosecond intervals since 1601 (UTC), as the file system keeps it.
  uint64_t creation_time;
};
// The most entries one read gives.
const size_t fs_dir_batch = 256;

// An open file, and an open directory; null is none.
typedef struct FsFile* fs_file;
typedef struct FsDir* fs_dir;

// Makes the directory with an access list of its own (the unpack
// directory's: this token's owner and the system only). Fails with
// "already exists" for a directory that exists, whoever made it.
uint32_t fs_create_private_dir(const wchar_t* path);

// Makes the directory, inheriting its parent's access list.
uint32_t fs_create_dir(const wchar_t* path);

// Creates the file, or empties an existing one, for writing only; others
// may write but neither read nor delete it meanwhile. Null, with `*error`
// set, when it cannot be created.
fs_file fs_create_file(const wchar_t* path, uint32_t* error);

// Writes all `size` bytes (at least one).
uint32_t fs_write(fs_file file, const void* data, uint32_t size);

void fs_close(fs_file file);

// What others may do with a directory while it is open here.
enum FsDirSharing {
  fs_share_all,
  // Nobody can rename or delete it.
  fs_share_no_delete,
  // Nobody else may have it open at all; fails while anyone does.
  fs_share_nothing,
};

// Opens the directory itself (a link is opened as the link, never
// followed), to look at and list it. Null, with `*error` set, when it
// cannot be opened.
fs_dir fs_open_dir(const wchar_t* path, FsDirSharing sharing, uint32_t* error);

void fs_close_dir(fs_dir dir);

uint32_t fs_dir_attributes(fs_dir dir, uint32_t* attributes);

// The system's own name of the open directory, with links resolved, in the
// system's internal form ("\Device\..."), at any length (Wine's final
// paths stop at 260 characters): two names tell whether one directory lies
// in another. `capacity` counts wide characters with the terminator.
uint32_t fs_dir_name(fs_dir dir, wchar_t* name, size_t capacity);

// Whether this process's token owns the directory (system/owner.h).
bool fs_owned_by_this_token(fs_dir dir);

// The next entries of the open directory, without "." and "..", into
// `entries` (room for fs_dir_batch); `restart` begins at the first again.
// `*count` is 0 at the end.
uint32_t fs_read_dir(fs_dir dir, bool restart, FsEntry* entries, size_t* count);

// Calls on one entry by its path; a link is handled as the link itself.
uint32_t fs_set_attributes(const wchar_t* path, uint32_t attributes);
uint32_t fs_delete_file(const wchar_t* path);
// Removes an empty directory, or a link to one (never its target).
uint32_t fs_remove_dir(const wchar_t* path);

#endif  // VELDOR_SYSTEM_FILE_SYSTEM_H
