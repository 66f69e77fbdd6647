#include "paths/own_image.h"

#include <stdlib.h>
#include <string.h>

#include "base/fail.h"
#include "paths/own_path.h"
#include "system/scoped_handle.h"
#include "win32.h"

#include <psapi.h>
#include <winternl.h>

// The headers compared: the first page, which the image's headers fill.
static const size_t compared_header_size = 4096;
static const size_t final_path_capacity = own_path_capacity + 8;

static HANDLE own_image = NULL;

static bool equal_ignoring_case(const wchar_t* a, const wchar_t* b) {
  return _wcsicmp(a, b) == 0;
}

bool mapped_name_matches(const wchar_t* mapped, const wchar_t* final_nt, const wchar_t* final_dos) {
  if (mapped[0] == L'\0') return false;
  if (equal_ignoring_case(mapped, final_nt)) return true;
  static const wchar_t nt_dos_prefix[] = L"\\??\\";
  static const wchar_t long_path_prefix[] = L"\\\\?\\";
  return wcsncmp(mapped, nt_dos_prefix, 4) == 0 && wcsncmp(final_dos, long_path_prefix, 4) == 0 &&
         final_dos[4] != L'\0' && equal_ignoring_case(mapped + 4, final_dos + 4);
}

// The PE headers within `size` bytes, or null.
static const IMAGE_NT_HEADERS64* nt_headers(const unsigned char* headers, size_t size) {
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)headers;
  if (size < sizeof *dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
      (size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64) > size) {
    return NULL;
  }
  const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(headers + dos->e_lfanew);
  size_t sections_end = (size_t)dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                        nt->FileHeader.SizeOfOptionalHeader +
                        (size_t)nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
  if (nt->Signature != IMAGE_NT_SIGNATURE || sections_end > size) return NULL;
  return nt;
}

bool image_headers_match(const unsigned char* image_headers, const unsigned char* file_headers,
                         size_t size) {
  const IMAGE_NT_HEADERS64* image = nt_headers(image_headers, size);
  const IMAGE_NT_HEADERS64* file = nt_headers(file_headers, size);
  if (image == NULL || file == NULL ||
      (const unsigned char*)image - image_headers != (const unsigned char*)file - file_headers) {
    return false;
  }
  // Only what the loader never rewrites: the file header, the layout and
  // entry of the image, its checksum, and the section table.
  return memcmp(&image->FileHeader, &file->FileHeader, sizeof image->FileHeader) == 0 &&
         image->OptionalHeader.AddressOfEntryPoint == file->OptionalHeader.AddressOfEntryPoint &&
         image->OptionalHeader.SizeOfImage == file->OptionalHeader.SizeOfImage &&
         image->OptionalHeader.CheckSum == file->OptionalHeader.CheckSum &&
         memcmp(IMAGE_FIRST_SECTION(image), IMAGE_FIRST_SECTION(file),
                image->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER)) == 0;
}

static bool final_path(HANDLE file, wchar_t* path, DWORD flags) {
  DWORD length = GetFinalPathNameByHandleW(file, path, (DWORD)final_path_capacity, flags);
  return length != 0 && length < final_path_capacity;
}

// The held file's final paths, read when it was checked: the start path
// and the child's check come from them.
static wchar_t held_final_nt[final_path_capacity];
static wchar_t held_final_dos[final_path_capacity];
static wchar_t held_start_path[final_path_capacity];

// The held file is the image: by the name the system keeps for the image's
// mapping and, since Wine keeps that name from before a rename, by its
// headers.
static bool is_own_image(HANDLE file) {
  HMODULE image = GetModuleHandleW(NULL);
  static wchar_t mapped[final_path_capacity];
  DWORD length = GetMappedFileNameW(GetCurrentProcess(), image, mapped, (DWORD)final_path_capacity);
  if (length == 0 || length >= final_path_capacity) return false;
  mapped[length] = L'\0';
  if (!final_path(file, held_final_nt, VOLUME_NAME_NT) ||
      !final_path(file, held_final_dos, VOLUME_NAME_DOS) ||
      !mapped_name_matches(mapped, held_final_nt, held_final_dos)) {
    return false;
  }
  unsigned char headers[compared_header_size];
  DWORD got = 0;
  if (!ReadFile(file, headers, sizeof headers, &got, NULL) || got != sizeof headers) return false;
  return image_headers_match((const unsigned char*)image, headers, sizeof headers);
}

void start_path_of(const wchar_t* final_dos, wchar_t* path, size_t capacity) {
  size_t length = wcslen(final_dos);
  if (length >= capacity) abort();
  wmemcpy(path, final_dos, length + 1);
  if (length < 4 || length >= MAX_PATH + 4) return;
  // The plain form would name another file where Windows drops a
  // component's trailing dot or blank.
  for (const wchar_t* at = final_dos + 4; *at != L'\0'; ++at) {
    if ((at[1] == L'\\' || at[1] == L'\0') && (at[0] == L'.' || at[0] == L' ')) return;
  }
  strip_long_path_prefix(path);
}

const wchar_t* own_image_start_path() { return held_start_path; }

// The first page of `process`'s image, read from its memory: the image's
// address is in its process block, which the system fills before the
// first thread runs.
static bool read_process_headers(HANDLE process, unsigned char* headers) {
  PROCESS_BASIC_INFORMATION basic = {};
  ULONG length = 0;
  const size_t image_base_in_peb = 0x10;
  void* image_base = NULL;
  SIZE_T got = 0;
  return NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                   &length) >= 0 &&
         ReadProcessMemory(process, (const char*)basic.PebBaseAddress + image_base_in_peb,
                           &image_base, sizeof image_base, &got) &&
         got == sizeof image_base &&
         ReadProcessMemory(process, image_base, headers, compared_header_size, &got) &&
         got == compared_header_size;
}

bool process_runs_own_image(void* process) {
  wchar_t name[final_path_capacity];
  DWORD length = (DWORD)final_path_capacity;
  if (own_image == NULL ||
      !QueryFullProcessImageNameW((HANDLE)process, PROCESS_NAME_NATIVE, name, &length) ||
      length >= final_path_capacity || !mapped_name_matches(name, held_final_nt, held_final_dos)) {
    return false;
  }
  // The name alone is the file where no folder on it can be repointed, as
  // on Windows; Wine names a file through a drive letter the user may map
  // anew, so the image itself is compared too.
  unsigned char headers[compared_header_size];
  return read_process_headers((HANDLE)process, headers) &&
         image_headers_match((const unsigned char*)GetModuleHandleW(NULL), headers, sizeof headers);
}

void hold_own_image() {
  ScopedHandle file(CreateFileW(own_exe_path(false), GENERIC_READ, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL));
  if (!file.valid() || !is_own_image(file.get())) fail(Failure::executable_replaced);
  start_path_of(held_final_dos, held_start_path, final_path_capacity);
  own_image = file.release();
}

void* own_image_file() { return own_image; }

void release_own_image() {
  if (own_image != NULL) CloseHandle(own_image);
  own_image = NULL;
}
