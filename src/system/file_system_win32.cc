#include "system/file_system.h"

#include <stdio.h>
#include <string.h>

#include "base/system_library.h"
#include "system/native.h"
#include "system/owner.h"
#include "system/private_dir.h"
#include "system/scoped_handle.h"
#include "win32.h"

// Opens below a directory go through ntdll's NtCreateFile, the one call
// that takes a handle to open relative to; everything else is kernel32's.
static uint32_t result_of(BOOL succeeded) { return succeeded ? fs_error_none : GetLastError(); }

static HANDLE handle_of(fs_entry entry) { return reinterpret_cast<HANDLE>(entry); }

static const NTSTATUS status_file_is_a_directory = (NTSTATUS)0xC00000BA;
static const NTSTATUS status_delete_pending = (NTSTATUS)0xC0000056;
static const NTSTATUS status_buffer_overflow = (NTSTATUS)0x80000005;

static uint32_t error_of(NTSTATUS status) {
  if (status == status_file_is_a_directory) return fs_error_is_a_directory;
  // Someone else is deleting it already: gone, as far as a walk is
  // concerned (its folder is not empty until they close it).
  if (status == status_delete_pending) return fs_error_file_not_found;
  return RtlNtStatusToDosError(status);
}

// FILE_DISPOSITION_INFO_EX and its flags, which mingw-w64 declares only
// for newer targets than the launcher's.
static const FILE_INFO_BY_HANDLE_CLASS file_disposition_info_ex = (FILE_INFO_BY_HANDLE_CLASS)21;
static const DWORD disposition_delete = 0x1;
static const DWORD disposition_posix_semantics = 0x2;
static const DWORD disposition_ignore_read_only = 0x10;

namespace {

// What each way of opening asks for, and what it lets others do meanwhile.
struct OpenMode {
  ACCESS_MASK access;
  ULONG share;
  ULONG options;
};

const ACCESS_MASK list_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
const ACCESS_MASK walk_access = list_access | DELETE | FILE_WRITE_ATTRIBUTES;
const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const ULONG share_no_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ULONG always = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

OpenMode mode_of(FsOpen how) {
  switch (how) {
    case FsOpen::look: return {list_access, share_all, always};
    case FsOpen::keep: return {list_access | FILE_WRITE_ATTRIBUTES, share_no_delete, always};
    case FsOpen::walk: return {walk_access, share_no_delete, always | FILE_DIRECTORY_FILE};
    case FsOpen::walk_alone: return {walk_access, 0, always | FILE_DIRECTORY_FILE};
    case FsOpen::delete_on_close:
      return {DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all,
              always | FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE};
    case FsOpen::change:
      return {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, share_all,
              always | FILE_NON_DIRECTORY_FILE};
  }
  return {0, 0, 0};
}

// The system's own form of an absolute path: "\??\C:\..." for a drive
// path, "\??\UNC\server\..." for a share, from the forms GetFullPathNameW
// gives and their "\\?\" spellings. False for anything else.
bool nt_path_of(const wchar_t* path, wchar_t* out, size_t capacity) {
  const wchar_t* prefix = L"\\??\\";
  const wchar_t* rest = path;
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
    rest = path + 4;
  } else if (wcsncmp(path, L"\\\\", 2) == 0) {
    if (path[2] == L'.' || path[2] == L'?') return false;
    prefix = L"\\??\\UNC\\";
    rest = path + 2;
  } else if (!(path[0] != L'\0' && path[1] == L':' && path[2] == L'\\')) {
    return false;
  }
  size_t prefix_length = wcslen(prefix), rest_length = wcslen(rest);
  if (prefix_length + rest_length >= capacity) return false;
  wmemcpy(out, prefix, prefix_length);
  wmemcpy(out + prefix_length, rest, rest_length + 1);
  return true;
}

// Room for the launcher's longest path (4095 characters) and "\\??\\UNC\\".
// On the stack: the main thread and a console event's may open at once.
const size_t nt_path_capacity = 4200;

// NtCreateFile on `name`, relative to `root` when it is not null;
// `*created`, when asked for, tells whether the call made what it opened.
fs_entry nt_open(HANDLE root, const wchar_t* name, const OpenMode& mode, ULONG disposition,
                 void* descriptor, uint32_t* error, bool* created = NULL) {
  size_t length = wcslen(name);
  if (length * sizeof(wchar_t) > 0xFFFE) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return NULL;
  }
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name);
  object_name.Length = (USHORT)(length * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, root, descriptor);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = NULL;
  NTSTATUS status = NtCreateFile(&handle, mode.access, &attributes, &io, NULL,
                                 FILE_ATTRIBUTE_NORMAL, mode.share, disposition, mode.options,
                                 NULL, 0);
  if (status < 0) {
    *error = error_of(status);
    return NULL;
  }
  *error = fs_error_none;
  if (created != NULL) *created = io.Information == FILE_CREATED;
  return reinterpret_cast<fs_entry>(handle);
}

}  // namespace

static void note_new_object_owner(HANDLE made);

// One name: a separator would reach past the parent.
static bool is_one_name(const wchar_t* name) {
  return name[0] != L'\0' && wcschr(name, L'\\') == NULL && wcschr(name, L'/') == NULL;
}

fs_entry fs_create_private_dir(fs_entry parent, const wchar_t* name, bool to_rename,
                               uint32_t* error) {
  if (!is_one_name(name)) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  OpenMode mode = mode_of(FsOpen::keep);
  mode.options |= FILE_DIRECTORY_FILE;
  if (to_rename) mode.access |= DELETE;
  fs_entry made =
      nt_open(handle_of(parent), name, mode, FILE_CREATE, private_dir_descriptor(), error);
  // Where the system makes owners up (Wine), what it gave this folder is
  // what it gives everything this process makes.
  if (made != NULL) note_new_object_owner(handle_of(made));
  return made;
}

fs_entry fs_make_dir_relative(fs_entry parent, const wchar_t* name, bool* made,
                              uint32_t* error) {
  if (!is_one_name(name)) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  const OpenMode mode = {FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | list_access, share_all,
                         always | FILE_DIRECTORY_FILE};
  fs_entry dir = nt_open(handle_of(parent), name, mode, FILE_OPEN_IF, NULL, error, made);
  if (dir == NULL) return NULL;
  // Found rather than made: a link opens as itself, a directory here too.
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle_of(dir), FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    fs_close_entry(dir);
    *error = fs_error_not_a_directory;
    return NULL;
  }
  return dir;
}

fs_file fs_create_file_relative(fs_entry parent, const wchar_t* name, uint32_t* error) {
  if (!is_one_name(name)) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  const OpenMode mode = {FILE_GENERIC_WRITE, FILE_SHARE_WRITE,
                         FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE |
                             FILE_SYNCHRONOUS_IO_NONALERT};
  return reinterpret_cast<fs_file>(nt_open(handle_of(parent), name, mode, FILE_CREATE, NULL, error));
}

uint32_t fs_write(fs_file file, const void* data, uint32_t size) {
  DWORD written = 0;
  return result_of(WriteFile(reinterpret_cast<HANDLE>(file), data, size, &written, NULL));
}

void fs_close(fs_file file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

fs_entry fs_open(const wchar_t* path, FsOpen how, uint32_t* error) {
  wchar_t nt_path[nt_path_capacity];
  if (!nt_path_of(path, nt_path, nt_path_capacity)) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  return nt_open(NULL, nt_path, mode_of(how), FILE_OPEN, NULL, error);
}

fs_entry fs_open_dir_as_named(const wchar_t* path, uint32_t* error) {
  wchar_t nt_path[nt_path_capacity];
  if (!nt_path_of(path, nt_path, nt_path_capacity)) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  const OpenMode mode = {FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | list_access, share_all,
                         FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT |
                             FILE_DIRECTORY_FILE};
  return nt_open(NULL, nt_path, mode, FILE_OPEN, NULL, error);
}

fs_entry fs_open_relative(fs_entry parent, const wchar_t* name, FsOpen how, uint32_t* error) {
  if (!is_one_name(name)) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  return nt_open(handle_of(parent), name, mode_of(how), FILE_OPEN, NULL, error);
}

void fs_close_entry(fs_entry entry) { CloseHandle(handle_of(entry)); }

bool fs_follows_file_links() { return running_under_wine(); }

bool fs_listing_shares_delete() { return !running_under_wine(); }

// The classes that need no name: Wine works out a file's whole path for
// the others, at a cost that grows with its depth.
uint32_t fs_entry_info(fs_entry entry, FsEntryInfo* info) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle_of(entry), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle_of(entry), FileStandardInfo, &standard,
                                    sizeof standard)) {
    return GetLastError();
  }
  info->attributes = basic.FileAttributes;
  info->link_count = standard.NumberOfLinks;
  info->creation_time = (uint64_t)basic.CreationTime.QuadPart;
  info->last_write_time = (uint64_t)basic.LastWriteTime.QuadPart;
  return fs_error_none;
}

uint32_t fs_set_last_write_time(fs_entry entry, uint64_t time) {
  // Zero leaves a time as it is.
  FILE_BASIC_INFO basic = {};
  basic.LastWriteTime.QuadPart = (LONGLONG)time;
  return result_of(
      SetFileInformationByHandle(handle_of(entry), FileBasicInfo, &basic, sizeof basic));
}

bool fs_file_is_gone(const wchar_t* path) {
  const wchar_t* drive = wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
  if (!((drive[0] >= L'A' && drive[0] <= L'Z') || (drive[0] >= L'a' && drive[0] <= L'z')) ||
      drive[1] != L':' || drive[2] != L'\\') {
    return false;
  }
  const wchar_t root[] = {drive[0], L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) != DRIVE_FIXED) return false;
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

uint32_t fs_entry_identity(fs_entry entry, FsIdentity* identity) {
  // The full id where the system has it (ReFS ids need all 128 bits).
  FILE_ID_INFO id_info;
  if (GetFileInformationByHandleEx(handle_of(entry), FileIdInfo, &id_info, sizeof id_info)) {
    identity->volume_serial = id_info.VolumeSerialNumber;
    memcpy(&identity->file_id_low, id_info.FileId.Identifier, 8);
    memcpy(&identity->file_id_high, id_info.FileId.Identifier + 8, 8);
    return fs_error_none;
  }
  BY_HANDLE_FILE_INFORMATION by_handle;
  if (!GetFileInformationByHandle(handle_of(entry), &by_handle)) return GetLastError();
  identity->volume_serial = by_handle.dwVolumeSerialNumber;
  identity->file_id_low = ((uint64_t)by_handle.nFileIndexHigh << 32) | by_handle.nFileIndexLow;
  identity->file_id_high = 0;
  return fs_error_none;
}

typedef LONG(NTAPI* query_object_function)(HANDLE, int, void*, ULONG, ULONG*);

uint32_t fs_entry_name(fs_entry entry, wchar_t* name, size_t capacity) {
  static query_object_function query_object = reinterpret_cast<query_object_function>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  if (query_object == NULL) return ERROR_PROC_NOT_FOUND;
  // ObjectNameInformation: a counted string, then its characters.
  const int object_name_information = 1;
  struct {
    USHORT length;
    USHORT maximum_length;
    wchar_t* buffer;
    wchar_t characters[fs_name_capacity];
  } info;
  ULONG size = 0;
  if (query_object(handle_of(entry), object_name_information, &info, sizeof info,
                   &size) < 0) {
    return ERROR_INVALID_NAME;
  }
  size_t length = info.length / sizeof(wchar_t);
  if (length >= capacity) return ERROR_INSUFFICIENT_BUFFER;
  wmemcpy(name, info.buffer, length);
  name[length] = L'\0';
  return fs_error_none;
}

// Room for the descriptors the checks read: an owner, or an access list
// such as this launcher gives (a few entries). A list too long for it is
// not one of the launcher's, and is refused as not private.
static const ULONG descriptor_capacity = 4096;

// The parts `which` of the open object's descriptor, self-relative, into
// `buffer` (descriptor_capacity bytes); returns its length, 0 when it cannot
// be read. Through ntdll, since advapi32 is not imported.
static size_t read_descriptor(HANDLE object, SECURITY_INFORMATION which, unsigned char* buffer) {
  ULONG length = 0;
  if (NtQuerySecurityObject(object, which, buffer, descriptor_capacity, &length) < 0) return 0;
  return length <= descriptor_capacity ? length : 0;
}

// The owner the system gives what this process makes, where it makes owners
// up (Wine gives every file the same made-up owner, whoever made it):
// looked up once, from the unpack folder when this process made one, else
// from the system folder. Windows gives new objects the token's owner, which
// the checks take first, so there it is never asked for.
alignas(8) static unsigned char new_object_descriptor[descriptor_capacity];
static bool new_object_owner_known = false;
static const void* new_object_owner = NULL;

// Notes `object`'s owner, unless it cannot be read.
static void note_owner_of(HANDLE object) {
  size_t length = read_descriptor(object, OWNER_SECURITY_INFORMATION, new_object_descriptor);
  new_object_owner = descriptor_owner(new_object_descriptor, length);
  new_object_owner_known = new_object_owner != NULL;
}

static void note_new_object_owner(HANDLE made) {
  if (!new_object_owner_known && running_under_wine()) note_owner_of(made);
}

static const void* new_file_owner() {
  if (new_object_owner_known || !running_under_wine()) return new_object_owner;
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  uint32_t error = fs_error_none;
  fs_entry dir = length == 0 || length >= MAX_PATH ? NULL : fs_open(system_dir, FsOpen::look, &error);
  if (dir != NULL) {
    note_owner_of(handle_of(dir));
    fs_close_entry(dir);
  }
  // Asked once: without an answer the checks take the token's owner alone.
  new_object_owner_known = true;
  return new_object_owner;
}

uint32_t fs_volume_of(fs_entry entry, FsVolume* volume, bool with_file_system_flags) {
  IO_STATUS_BLOCK io = {};
  struct {
    ULONG device_type;
    ULONG characteristics;
  } device;
  NTSTATUS status = NtQueryVolumeInformationFile(handle_of(entry), &io, &device, sizeof device,
                                                 FileFsDeviceInformation);
  if (status < 0) return RtlNtStatusToDosError(status);
  volume->device_type = device.device_type;
  volume->device_characteristics = device.characteristics;
  volume->file_system_flags = 0;
  if (!with_file_system_flags) return fs_error_none;
  // The flags come first; the file system's name after them may be cut
  // short (the call then says "buffer overflow", a warning).
  struct {
    ULONG flags;
    LONG longest_name;
    ULONG name_bytes;
    WCHAR name[32];
  } attributes;
  status = NtQueryVolumeInformationFile(handle_of(entry), &io, &attributes, sizeof attributes,
                                        FileFsAttributeInformation);
  if (status < 0 && status != status_buffer_overflow) return RtlNtStatusToDosError(status);
  volume->file_system_flags = attributes.flags;
  return fs_error_none;
}

bool fs_trusts_local_volumes_only() { return token_is_elevated(); }

bool fs_owned_by_this_token(fs_entry entry) {
  alignas(8) unsigned char descriptor[descriptor_capacity];
  size_t length = read_descriptor(handle_of(entry), OWNER_SECURITY_INFORMATION, descriptor);
  return owner_is_this_tokens(descriptor_owner(descriptor, length), new_file_owner);
}

bool fs_access_is_private(fs_entry entry) {
  alignas(8) unsigned char descriptor[descriptor_capacity];
  size_t length = read_descriptor(handle_of(entry), DACL_SECURITY_INFORMATION, descriptor);
  size_t acl_size = 0;
  const void* acl = descriptor_access_list(descriptor, length, &acl_size);
  return access_list_is_this_tokens_alone(acl, acl_size, new_file_owner);
}

uint32_t fs_read_file(fs_entry dir, const wchar_t* name, void* buffer, size_t capacity,
                      size_t* size) {
  *size = 0;
  if (name[0] == L'\0' || wcschr(name, L'\\') != NULL || wcschr(name, L'/') != NULL) {
    return ERROR_INVALID_NAME;
  }
  const OpenMode mode = {FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ, always | FILE_NON_DIRECTORY_FILE};
  uint32_t error = fs_error_none;
  fs_entry file = nt_open(handle_of(dir), name, mode, FILE_OPEN, NULL, &error);
  if (file == NULL) return error;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle_of(file), &length)) {
    error = GetLastError();
  } else {
    bool whole = (uint64_t)length.QuadPart <= capacity;
    unsigned char* at = static_cast<unsigned char*>(buffer);
    size_t wanted_in_all = whole ? (size_t)length.QuadPart : capacity;
    size_t left = wanted_in_all;
    while (left > 0 && error == fs_error_none) {
      DWORD wanted = left < (1u << 30) ? (DWORD)left : (1u << 30), got = 0;
      if (!ReadFile(handle_of(file), at, wanted, &got, NULL)) {
        error = GetLastError();
      } else if (got == 0) {
        error = ERROR_HANDLE_EOF;
      }
      at += got;
      left -= got;
    }
    *size = wanted_in_all - left;
    if (error == fs_error_none && !whole) error = fs_error_file_too_large;
  }
  fs_close_entry(file);
  return error;
}

uint32_t fs_rename(fs_entry entry, const wchar_t* new_path) {
  wchar_t nt_path[nt_path_capacity];
  if (!nt_path_of(new_path, nt_path, nt_path_capacity)) return ERROR_INVALID_NAME;
  size_t length = wcslen(nt_path);
  // FILE_RENAME_INFORMATION: a flag, the folder the name is relative to
  // (none: it is absolute), then the counted name.
  struct {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;
    wchar_t file_name[nt_path_capacity];
  } rename = {FALSE, NULL, (ULONG)(length * sizeof(wchar_t)), {}};
  wmemcpy(rename.file_name, nt_path, length);
  IO_STATUS_BLOCK io = {};
  const int file_rename_information = 10;
  NTSTATUS status = NtSetInformationFile(handle_of(entry), &io, &rename, sizeof rename,
                                         (FILE_INFORMATION_CLASS)file_rename_information);
  return status < 0 ? error_of(status) : fs_error_none;
}

uint32_t fs_read_dir(fs_entry dir, bool restart, FsDirEntry* entries, size_t* count) {
  *count = 0;
  // Each record takes at least 72 bytes, so a batch always fits `entries`.
  alignas(8) unsigned char batch[16384];
  static_assert(sizeof batch / 72 < fs_dir_batch, "a batch must fit the caller's entries");
  for (;;) {
    if (!GetFileInformationByHandleEx(handle_of(dir),
                                      restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                                      batch, sizeof batch)) {
      uint32_t error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? fs_error_none : error;
    }
    restart = false;
    const unsigned char* at = batch;
    for (;;) {
      const FILE_FULL_DIR_INFO* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      size_t length = record->FileNameLength / sizeof(wchar_t);
      bool dots = (length == 1 && record->FileName[0] == L'.') ||
                  (length == 2 && record->FileName[0] == L'.' && record->FileName[1] == L'.');
      if (!dots && length < fs_entry_name_capacity) {
        FsDirEntry* entry = &entries[(*count)++];
        wmemcpy(entry->name, record->FileName, length);
        entry->name[length] = L'\0';
        entry->attributes = record->FileAttributes;
        entry->size = (uint64_t)record->EndOfFile.QuadPart;
      }
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
    // A batch of only "." and ".." says nothing about the end yet.
    if (*count > 0) return fs_error_none;
  }
}

uint32_t fs_mark_deleted(fs_entry entry, bool posix) {
  if (posix) {
    struct {
      DWORD flags;
    } disposition = {disposition_delete | disposition_posix_semantics |
                     disposition_ignore_read_only};
    return result_of(SetFileInformationByHandle(handle_of(entry), file_disposition_info_ex,
                                                &disposition, sizeof disposition));
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return result_of(SetFileInformationByHandle(handle_of(entry), FileDispositionInfo, &disposition,
                                              sizeof disposition));
}

uint32_t fs_set_entry_attributes(fs_entry entry, uint32_t attributes) {
  // Times of 0 are left as they are.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes;
  return result_of(
      SetFileInformationByHandle(handle_of(entry), FileBasicInfo, &basic, sizeof basic));
}
