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
const uint32_t fs_error_already_exists = 183;

// An open file; null is none.
typedef struct FsFile* fs_file;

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

#endif  // VELDOR_SYSTEM_FILE_SYSTEM_H
