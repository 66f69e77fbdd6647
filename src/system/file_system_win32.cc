#include "system/file_system.h"

#include <stdio.h>

#include "system/owner.h"
#include "system/private_dir.h"
#include "system/scoped_handle.h"
#include "win32.h"

#include <aclapi.h>

static uint32_t result_of(BOOL succeeded) { return succeeded ? fs_error_none : GetLastError(); }

uint32_t fs_create_private_dir(const wchar_t* path) {
  return result_of(create_private_dir(path));
}

uint32_t fs_create_dir(const wchar_t* path) { return result_of(CreateDirectoryW(path, NULL)); }

fs_file fs_create_file(const wchar_t* path, uint32_t* error) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return NULL;
  }
  *error = fs_error_none;
  return reinterpret_cast<fs_file>(file);
}

uint32_t fs_write(fs_file file, const void* data, uint32_t size) {
  DWORD written = 0;
  return result_of(WriteFile(reinterpret_cast<HANDLE>(file), data, size, &written, NULL));
}

void fs_close(fs_file file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

fs_dir fs_open_dir(const wchar_t* path, FsDirSharing sharing, uint32_t* error) {
  // No delete access of its own: everyone else opening the directory would
  // then have to share deleting, which Wine's FindFirstFileW does not.
  DWORD access =
      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  DWORD share_mode = sharing == fs_share_nothing     ? 0
                     : sharing == fs_share_no_delete ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                     : FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                           FILE_SHARE_DELETE;
  HANDLE dir = CreateFileW(path, access, share_mode, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (dir == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return NULL;
  }
  *error = fs_error_none;
  return reinterpret_cast<fs_dir>(dir);
}

void fs_close_dir(fs_dir dir) { CloseHandle(reinterpret_cast<HANDLE>(dir)); }

uint32_t fs_dir_attributes(fs_dir dir, uint32_t* attributes) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(dir), FileAttributeTagInfo, &info,
                                    sizeof info)) {
    return GetLastError();
  }
  *attributes = info.FileAttributes;
  return fs_error_none;
}

typedef LONG(NTAPI* query_object_function)(HANDLE, int, void*, ULONG, ULONG*);

uint32_t fs_dir_name(fs_dir dir, wchar_t* name, size_t capacity) {
  static query_object_function query_object = reinterpret_cast<query_object_function>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  if (query_object == NULL) return ERROR_PROC_NOT_FOUND;
  // ObjectNameInformation: a counted string, then its characters.
  const int object_name_information = 1;
  struct {
    USHORT length;
    USHORT maximum_length;
    wchar_t* buffer;
    wchar_t characters[4200];
  } info;
  ULONG size = 0;
  if (query_object(reinterpret_cast<HANDLE>(dir), object_name_information, &info, sizeof info,
                   &size) < 0) {
    return ERROR_INVALID_NAME;
  }
  size_t length = info.length / sizeof(wchar_t);
  if (length >= capacity) return ERROR_INSUFFICIENT_BUFFER;
  wmemcpy(name, info.buffer, length);
  name[length] = L'\0';
  return fs_error_none;
}

// The owner in a descriptor the system allocated; null when it cannot be read.
static PSID owner_of(HANDLE object, PSECURITY_DESCRIPTOR* descriptor) {
  PSID owner = NULL;
  *descriptor = NULL;
  if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL, NULL,
                      descriptor) != ERROR_SUCCESS) {
    return NULL;
  }
  return owner;
}

// The owner of a file this process makes, looked up once: the file is made
// in the temporary folder and goes when it is closed.
static const void* new_file_owner() {
  static bool looked_up = false;
  static const void* owner = NULL;
  if (looked_up) return owner;
  looked_up = true;
  wchar_t probe[MAX_PATH + 64];
  DWORD length = GetTempPathW(MAX_PATH, probe);
  if (length == 0 || length >= MAX_PATH) return NULL;
  swprintf(probe + length, 64, L"onefile_owner_%lu.tmp", GetCurrentProcessId());
  ScopedHandle file(CreateFileW(probe, READ_CONTROL | DELETE, 0, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL));
  if (!file.valid()) return NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  owner = owner_of(file.get(), &descriptor);
  return owner;
}

bool fs_owned_by_this_token(fs_dir dir) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  PSID owner = owner_of(reinterpret_cast<HANDLE>(dir), &descriptor);
  // The file is made only where the owner is not the token's (where the
  // system makes owners up), which Windows never needs.
  bool trusted = owner != NULL && (owner_is_trusted(owner, token_owner_sid(), NULL) ||
                                   owner_is_trusted(owner, token_owner_sid(), new_file_owner()));
  LocalFree(descriptor);
  return trusted;
}

uint32_t fs_read_dir(fs_dir dir, bool restart, FsEntry* entries, size_t* count) {
  *count = 0;
  // Each record takes at least 72 bytes, so a batch always fits `entries`.
  alignas(8) unsigned char batch[16384];
  static_assert(sizeof batch / 72 < fs_dir_batch, "a batch must fit the caller's entries");
  for (;;) {
    if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(dir),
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
        FsEntry* entry = &entries[(*count)++];
        wmemcpy(entry->name, record->FileName, length);
        entry->name[length] = L'\0';
        entry->attributes = record->FileAttributes;
        entry->creation_time = (uint64_t)record->CreationTime.QuadPart;
      }
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
    // A batch of only "." and ".." says nothing about the end yet.
    if (*count > 0) return fs_error_none;
  }
}

uint32_t fs_set_attributes(const wchar_t* path, uint32_t attributes) {
  return result_of(SetFileAttributesW(path, attributes));
}

uint32_t fs_delete_file(const wchar_t* path) { return result_of(DeleteFileW(path)); }

uint32_t fs_remove_dir(const wchar_t* path) { return result_of(RemoveDirectoryW(path)); }
