// The file system as the launcher sees it: a few plain calls, with no
// Windows types, so that the same unpacking, deleting and sweeping code runs
// on Windows (file_system_win32.cc) and, in the fuzzer and its tests, on an
// in-memory file system. Paths are absolute wide Windows paths; a failure
// comes back as the system's error code, read right after the call that
// failed.
//
// The launcher runs elevated while %TEMP% belongs to the user, who may
// rename anything there at any moment. So whatever is deleted is first
// opened, checked through its handle and deleted through that same handle;
// below an open directory, entries are opened relative to its handle, never
// by a path, and a link is always opened as the link itself.
#ifndef VELDOR_SYSTEM_FILE_SYSTEM_H
#define VELDOR_SYSTEM_FILE_SYSTEM_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// The codes callers tell apart (Windows' values).
const uint32_t fs_error_none = 0;
const uint32_t fs_error_file_not_found = 2;
const uint32_t fs_error_path_not_found = 3;
const uint32_t fs_error_access_denied = 5;
const uint32_t fs_error_sharing_violation = 32;
const uint32_t fs_error_not_supported = 50;
const uint32_t fs_error_invalid_parameter = 87;
const uint32_t fs_error_dir_not_empty = 145;
const uint32_t fs_error_file_too_large = 223;
const uint32_t fs_error_already_exists = 183;
const uint32_t fs_error_not_a_directory = 267;
// ERROR_DIRECTORY_NOT_SUPPORTED: a call for files met a directory.
const uint32_t fs_error_is_a_directory = 336;

// Attribute bits (Windows' values).
const uint32_t fs_attribute_read_only = 0x1;
const uint32_t fs_attribute_hidden = 0x2;
const uint32_t fs_attribute_system = 0x4;
const uint32_t fs_attribute_directory = 0x10;
const uint32_t fs_attribute_normal = 0x80;
const uint32_t fs_attribute_reparse_point = 0x400;

// One entry of a directory listing: a name (at most 255 units, as NTFS
// allows) and its attributes. A listing says what was there when it was
// read; only an entry's own handle says what it is now.
const size_t fs_entry_name_capacity = 256;
struct FsDirEntry {
  wchar_t name[fs_entry_name_capacity];
  uint32_t attributes;
  // A file's length in bytes.
  uint64_t size;
};
// The most entries one read gives.
const size_t fs_dir_batch = 256;

// What names one file or directory whatever it is called: its volume's
// serial number and its file id, both unchanged by a rename.
struct FsIdentity {
  uint64_t volume_serial;
  uint64_t file_id_low;
  uint64_t file_id_high;
};

inline bool same_identity(const FsIdentity& a, const FsIdentity& b) {
  return a.volume_serial == b.volume_serial && a.file_id_low == b.file_id_low &&
         a.file_id_high == b.file_id_high;
}

// What an open entry is, read through its handle.
struct FsEntryInfo {
  uint32_t attributes;
  // The names the file has; above one, it lives on elsewhere.
  uint32_t link_count;
  // 100-nanosecond intervals since 1601 (UTC), as the file system keeps them.
  uint64_t creation_time;
  uint64_t last_write_time;
};

// A file open for writing, and any other open entry; null is none.
typedef struct FsFile* fs_file;
typedef struct FsOpenEntry* fs_entry;

// How an entry is opened. A link (symbolic link, junction, mount point) is
// opened as the link itself, never followed.
enum class FsOpen {
  // To look at and list; others may do anything with it meanwhile.
  look,
  // To look at and list while nobody can rename or delete it, and to set
  // its times. Without delete access of its own: an application listing
  // the folder it runs from would otherwise fail under Wine, whose
  // FindFirstFileW shares no delete.
  keep,
  // A directory to empty and delete: delete access, attributes may be
  // changed; others may read and write in it but neither rename nor delete
  // it. Fails with fs_error_not_a_directory for anything but a directory
  // (a link to one is a directory here).
  walk,
  // As `walk`, and only while nobody else has it open at all: fails with
  // fs_error_sharing_violation while anyone does.
  walk_alone,
  // Anything but a directory, deleted when this handle is closed. Fails with
  // fs_error_is_a_directory for a directory (a link to one included), and
  // with another error for what cannot go this way (a read-only file).
  delete_on_close,
  // Anything but a directory, to change its attributes and delete it
  // through the handle.
  change,
};

// Makes the directory `name` (one name, no backslash) in the open
// directory `parent`, relative to its handle, with an access list of its
// own (the unpack directory's: this token's owner and the system only), and
// opens what it made as `FsOpen::keep` would, in one step; with
// `to_rename`, with delete access too, so that fs_rename can move it
// through this very handle (nobody else then opens the folder without
// sharing delete: see fs_listing_shares_delete). Fails with "already
// exists" for anything at the name, whoever made it.
fs_entry fs_create_private_dir(fs_entry parent, const wchar_t* name, bool to_rename,
                               uint32_t* error);

// Whether listing a folder (FindFirstFileW) shares delete access, so that
// an application can list a folder held with delete access: Windows does;
// Wine does not.
bool fs_listing_shares_delete();

// Makes the directory `name` (one name) in the open directory `parent`,
// relative to its handle and inheriting its access list, or opens the
// directory of that name there; either way open to make entries in,
// sharing everything, with `*made` telling which. Whatever is at the name is
// opened as itself, never followed: a link or a file there fails with
// fs_error_not_a_directory.
fs_entry fs_make_dir_relative(fs_entry parent, const wchar_t* name, bool* made, uint32_t* error);

// Creates the new file `name` (one name) in the open directory `parent`,
// relative to its handle, for writing only; others may write but neither
// read nor delete it meanwhile. Fails with fs_error_already_exists when
// anything has the name (a link included). Null, with `*error` set, when
// it cannot be created.
fs_file fs_create_file_relative(fs_entry parent, const wchar_t* name, uint32_t* error);

// Writes all `size` bytes (at least one).
uint32_t fs_write(fs_file file, const void* data, uint32_t size);

void fs_close(fs_file file);

// Opens the entry at `path`. Null, with `*error` set, when it cannot be
// opened that way.
fs_entry fs_open(const wchar_t* path, FsOpen how, uint32_t* error);

// Opens the directory at `path` to make entries in, sharing everything,
// following links on the way and at its end: a folder as the user named
// it (the unpack base), never a place below one of the launcher's own.
fs_entry fs_open_dir_as_named(const wchar_t* path, uint32_t* error);

// Opens the entry `name` (one name, no backslash) of the open directory
// `parent`, relative to its handle.
fs_entry fs_open_relative(fs_entry parent, const wchar_t* name, FsOpen how, uint32_t* error);

void fs_close_entry(fs_entry entry);

// Whether opening a file's link relative to a directory opens what it
// points at even when the open asks for the link itself: Wine does, for
// a symbolic link to a file; Windows opens the link.
bool fs_follows_file_links();

uint32_t fs_entry_info(fs_entry entry, FsEntryInfo* info);

uint32_t fs_entry_identity(fs_entry entry, FsIdentity* identity);

// The system's own name of the open entry, with links resolved, in the
// system's internal form ("\Device\..."), at any length (Wine's final
// paths stop at 260 characters): two names tell whether one directory lies
// in another, or whether an entry opened relative to a directory is the
// entry of that name or what a link there points at. `capacity` counts
// wide characters with the terminator; fs_name_capacity holds any name.
const size_t fs_name_capacity = 32768;
uint32_t fs_entry_name(fs_entry entry, wchar_t* name, size_t capacity);

// Whether this process's token owns the entry (system/owner.h).
bool fs_owned_by_this_token(fs_entry entry);

// Whether the entry's access list lets nobody in but this token's owner and
// the system (system/owner.h): what fs_create_private_dir gives. A file
// system that keeps no access lists has none that is private.
bool fs_access_is_private(fs_entry entry);

// What the volume holding an open entry is (Windows' values): the device
// it lies on and, when asked for, what its file system keeps.
struct FsVolume {
  uint32_t device_type;             // FILE_DEVICE_*
  uint32_t device_characteristics;  // FILE_REMOTE_DEVICE and others
  uint32_t file_system_flags;       // FILE_PERSISTENT_ACLS and others; 0 when not asked for
};

// Reads the volume's device, and with `with_file_system_flags` its file
// system's flags too, which cost more to read.
uint32_t fs_volume_of(fs_entry entry, FsVolume* volume, bool with_file_system_flags);

// Whether this process trusts only folders on local volumes that keep access
// lists: elevated, every owner, access list and file on a share or on a
// file system the user serves is the user's to make up. Not elevated, the
// user's own volume is as good as any.
bool fs_trusts_local_volumes_only();

// Reads the file `name` (one name) of the open directory `dir`, opened
// relative to it without following a link, into `buffer`; `*size` gets the
// bytes read. fs_error_file_too_large when it holds more than `capacity`
// bytes: `buffer` then holds its first `capacity` bytes.
uint32_t fs_read_file(fs_entry dir, const wchar_t* name, void* buffer, size_t capacity,
                      size_t* size);

// Sets the open entry's (FsOpen::keep or walk) last-write time through its
// handle; `time` as FsEntryInfo keeps it.
uint32_t fs_set_last_write_time(fs_entry entry, uint64_t time);

// Whether nothing is at `path` for certain: the path lies on a local fixed
// drive, which answers at once, and the system finds no file there. A
// share or a removable drive may only be away for now, and any other
// answer tells nothing: false. It only asks, by the path as given.
bool fs_file_is_gone(const wchar_t* path);

// Gives the open entry (FsOpen::walk: it needs delete access) the absolute
// path `new_path`, in the same folder; never replaces what is there
// (fs_error_already_exists).
uint32_t fs_rename(fs_entry entry, const wchar_t* new_path);

// The next entries of the open directory, without "." and "..", into
// `entries` (room for fs_dir_batch); `restart` begins at the first again.
// `*count` is 0 at the end.
uint32_t fs_read_dir(fs_entry dir, bool restart, FsDirEntry* entries, size_t* count);

// Marks the open entry for deletion: it goes when its last handle is
// closed. `posix`: the system's newer disposition, which takes the name
// away at once and ignores the read-only attribute; where the system lacks
// it, the call fails with fs_error_invalid_parameter or
// fs_error_not_supported. A directory must be empty.
uint32_t fs_mark_deleted(fs_entry entry, bool posix);

// Sets the open entry's attributes through its handle.
uint32_t fs_set_entry_attributes(fs_entry entry, uint32_t attributes);

#endif  // VELDOR_SYSTEM_FILE_SYSTEM_H
