// The system calls of the unpacker, on the fake file system. Besides doing
// what Windows would, each call checks what the fuzz target promises: no
// path outside target_dir, target_dir made only with its access list, the
// unpacker's arguments, one file open at a time, and no directory asked for
// twice while the unpacker's list of known directories still had room.
#include "fake_win32.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "launcher_exit.h"
#include "win32.h"

namespace fuzz {

namespace {

FakeFs* fs = nullptr;
uint64_t budget = 0;
DWORD last_error = 0;
long open_event = -1;
int open_handles = 0;
// Raw paths CreateDirectoryW confirmed (made, or found existing), in order.
std::map<std::u16string, size_t> confirmed_dirs;
// The unpacker lists the home directory and then this many others.
const size_t listed_dirs_capacity = 1023;

// Handles are small numbers offset from the event index, never null and
// never INVALID_HANDLE_VALUE.
const uintptr_t handle_base = 0x1000;

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) {
    if (static_cast<uint32_t>(*text) > 0xFFFF) {
      violation("a path holds a character that is no UTF-16 unit");
    }
    out.push_back(static_cast<char16_t>(*text));
  }
  return out;
}

FakeFs& file_system(const char* call) {
  if (fs == nullptr) violation(std::string(call) + " called where the launcher touches no files");
  return *fs;
}

void check_inside(const FakeFs& f, const std::u16string& path, bool opens_file, const char* call) {
  Escape e = f.escape(path, opens_file);
  if (e != Escape::none) {
    violation(std::string("write outside target_dir: ") + call + "('" + printable(path) +
              "'): the path " + escape_name(e));
  }
}

// CreateDirectoryW, for both the plain and the private kind.
BOOL create_directory(const wchar_t* name, bool private_access) {
  FakeFs& f = file_system(private_access ? "create_private_dir" : "CreateDirectoryW");
  std::u16string path = units(name);
  check_inside(f, path, false, private_access ? "create_private_dir" : "CreateDirectoryW");
  if (private_access && path != f.target_dir()) {
    violation("create_private_dir for '" + printable(path) + "', which is not target_dir");
  }
  if (!private_access && f.names_target(path) && !f.target_exists()) {
    violation("CreateDirectoryW('" + printable(path) +
              "') makes target_dir without its access list (create_private_dir)");
  }
  auto seen = confirmed_dirs.find(path);
  if (seen != confirmed_dirs.end() && seen->second < listed_dirs_capacity) {
    violation("'" + printable(path) +
              "' asked for again after it was confirmed, while the list of known directories had room");
  }
  uint32_t error = 0;
  bool made = f.create_directory(path, &error);
  if (made || error == fs_error_already_exists) confirmed_dirs.emplace(path, confirmed_dirs.size());
  if (!made) last_error = error;
  return made ? TRUE : FALSE;
}

}  // namespace

void attach_file_system(FakeFs* file_system, uint64_t write_budget) {
  fs = file_system;
  budget = write_budget;
  last_error = 0;
  open_event = -1;
  open_handles = 0;
  confirmed_dirs.clear();
}

void detach_file_system() { fs = nullptr; }

int open_file_handles() { return open_handles; }

}  // namespace fuzz

using fuzz::violation;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  fuzz::FakeFs& f = fuzz::file_system("CreateFileW");
  if (access != GENERIC_WRITE || share != FILE_SHARE_WRITE || security != NULL ||
      disposition != CREATE_ALWAYS || flags != 0 || template_file != NULL) {
    violation("CreateFileW called with other arguments than the unpacker's");
  }
  std::u16string path = fuzz::units(name);
  fuzz::check_inside(f, path, true, "CreateFileW");
  if (fuzz::open_handles != 0) violation("CreateFileW while another file is still open");
  uint32_t error = 0;
  long event = f.create_file(path, &error);
  if (event < 0) {
    fuzz::last_error = error;
    return INVALID_HANDLE_VALUE;
  }
  fuzz::open_event = event;
  fuzz::open_handles = 1;
  return reinterpret_cast<HANDLE>(fuzz::handle_base + static_cast<uintptr_t>(event));
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  fuzz::FakeFs& f = fuzz::file_system("WriteFile");
  if (fuzz::open_handles != 1 ||
      file != reinterpret_cast<HANDLE>(fuzz::handle_base + static_cast<uintptr_t>(fuzz::open_event))) {
    violation("WriteFile on a handle that is not open");
  }
  if (overlapped != NULL || written == NULL) violation("WriteFile called with other arguments than the unpacker's");
  if (size == 0) violation("WriteFile with nothing to write");
  if (f.bytes_written() + size > fuzz::budget) {
    violation("the unpacker wrote more than the payload decodes to");
  }
  f.write(static_cast<size_t>(fuzz::open_event), static_cast<const unsigned char*>(data), size);
  *written = size;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  fuzz::file_system("CloseHandle");
  if (fuzz::open_handles != 1 ||
      handle != reinterpret_cast<HANDLE>(fuzz::handle_base + static_cast<uintptr_t>(fuzz::open_event))) {
    violation("CloseHandle on a handle that is not open");
  }
  fuzz::open_handles = 0;
  fuzz::open_event = -1;
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  if (security != NULL) violation("CreateDirectoryW called with other arguments than the unpacker's");
  return fuzz::create_directory(name, false);
}

bool fuzz::create_private_directory(const wchar_t* path) { return create_directory(path, true); }

DWORD GetLastError(void) { return fuzz::last_error; }

wchar_t* _wcsdup(const wchar_t* text) {
  size_t units = wcslen(text) + 1;
  wchar_t* copy = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
  if (copy != NULL) wmemcpy(copy, text, units);
  return copy;
}
